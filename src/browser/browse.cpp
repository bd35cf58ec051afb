// The browse loop, the entry line and the one-key command dispatcher.
#include <cstdio>
#include <cstring>

#include "browser/browser.h"
#include "commands/commands.h"
#include "console/console.h"
#include "copy/copy.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "state/state.h"

namespace {

constexpr std::uint8_t HIGHLIGHT = 0x80;
constexpr char CONTINUATION_INDENT[] = "\n    ";
// Keys after which the long entry line needs no continuation indent.
constexpr char NO_INDENT_KEYS[] = "\r ?B";

constexpr const char* month_names[13] = {"   ", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// A DOS date can carry months 13-15, which have no name.
constexpr char UNKNOWN_MONTH[] = "???";

// Like strchr, a key code 0 counts as one of the set (it finds the terminator).
bool in_key_set(const char* set, int key) {
    return key == 0 || (key > 0 && key < 256 && std::strchr(set, key) != nullptr);
}

char tag_mark(std::uint8_t tag) {
    return tag < sizeof tag_marks - 1 ? tag_marks[tag] : ' ';
}

void go_next() {
    index_step step = next_index(current_index, file_count);
    current_index = step.index;
    if (step.wrapped) screen_newline();
}

void go_previous() {
    index_step step = previous_index(current_index, file_count);
    current_index = step.index;
    if (step.wrapped) screen_newline();
}

// T and U move on to the next entry, also when a directory was left unchanged.
void tag_and_move_on(file_entry& entry, tag_mode mode) {
    tag_entry(entry, mode);
    go_next();
}

// After D and E the table may have shrunk below the view, which then starts again at entry 1.
void keep_index_in_table() {
    if (current_index >= file_count) current_index = 0;
}

void delete_command(file_entry& entry) {
    delete_entry(entry, true, current_index);
    keep_index_in_table();
}

void erase_command() {
    erase_files();
    keep_index_in_table();
}

// Any non-zero byte means on, so a hand-patched 2 must still turn off (an
// exclusive-or with 1 would leave it on for ever).
void toggle_timestamps() {
    options.show_timestamps = options.show_timestamps != 0 ? 0 : 1;
    screen_printf("  Timestamps are %s.", options.show_timestamps ? "On" : "Off");
}

struct key_binding {
    int key;
    unsigned uses;                 // KEY_* flags, 0 for none
    void (*command)(file_entry&);  // nullptr: the key is read and nothing happens
};

// What the key table says of a key besides its command.
constexpr unsigned KEY_NOT_IN_ZOOM = 1;    // ignored while an archive is shown
constexpr unsigned KEY_READS_MEMBER = 2;   // while zoomed, the member is positioned first
constexpr unsigned KEY_WITH_NO_FILES = 4;  // also taken when the directory lists no files
constexpr unsigned KEY_ENDS_ZOOM = 8;      // while zoomed, ends the zoom instead

constexpr key_binding key_table[] = {
    {'\r', 0, [](file_entry&) { go_next(); }},
    {' ', 0, [](file_entry&) { go_next(); }},
    {'!', 0, [](file_entry&) { shell_escape(); }},
    {'.', 0, [](file_entry&) { make_directory(); }},
    {'?', KEY_WITH_NO_FILES, [](file_entry&) { show_help(); }},
    {'A', 0, [](file_entry&) { retag(); }},
    {'B', 0, [](file_entry&) { go_previous(); }},
    {'C', KEY_READS_MEMBER, [](file_entry& entry) { copy_command(entry); }},
    {'D', KEY_NOT_IN_ZOOM, [](file_entry& entry) { delete_command(entry); }},
    {'E', KEY_NOT_IN_ZOOM, [](file_entry&) { erase_command(); }},
    {'F', 0, [](file_entry&) { find_command(); }},
    {'I', 0, [](file_entry&) { toggle_timestamps(); }},
    {'J', 0, [](file_entry&) { jump_to(); }},
    {'L', KEY_NOT_IN_ZOOM | KEY_WITH_NO_FILES, [](file_entry&) { log_to(); }},
    {'M', KEY_READS_MEMBER, [](file_entry&) { mass_copy(mass_mode::copy); }},
    {'P', KEY_READS_MEMBER, [](file_entry& entry) { view_file(entry, view_mode::print); }},
    {'Q', KEY_NOT_IN_ZOOM, [](file_entry&) { squeeze_prompt(); }},
    // R would rename a file of the browsed directory that carries the member's name.
    {'R', KEY_NOT_IN_ZOOM, [](file_entry& entry) { rename_entry(entry); }},
    {'S', KEY_WITH_NO_FILES, [](file_entry&) { show_space(); }},
    {'T', 0, [](file_entry& entry) { tag_and_move_on(entry, TM_TAG); }},
    {'U', 0, [](file_entry& entry) { tag_and_move_on(entry, TM_UNTAG); }},
    {'V', KEY_READS_MEMBER, [](file_entry& entry) { view_file(entry, view_mode::screen); }},
    {'W', 0, [](file_entry&) { wildcard_tag(); }},
    {'X', KEY_WITH_NO_FILES, [](file_entry&) { exit_program(); }},
    {'Y', KEY_NOT_IN_ZOOM, [](file_entry&) { set_attributes(); }},
    {'Z', KEY_ENDS_ZOOM, zoom_command},
};

// Set while the loop waits for a command key: piped keys that end there end
// the run as X does, anywhere else they end it inside a command.
bool command_key_wait = false;

int read_command_key() {
    command_key_wait = true;
    const int key = read_answer();
    command_key_wait = false;
    return key;
}

const key_binding* find_binding(int key) {
    for (const key_binding& binding : key_table)
        if (binding.key == key) return &binding;
    return nullptr;
}

// Whether binding (nullptr for a key without one) carries use.
bool key_has(const key_binding* binding, unsigned use) {
    return binding != nullptr && (binding->uses & use) != 0;
}

void no_files_state() {
    screen_printf("\nNo files.");
    const key_binding* binding = find_binding(read_command_key());
    if (!key_has(binding, KEY_WITH_NO_FILES) || binding->command == nullptr) return;
    file_entry none{};
    binding->command(none);
}

void browse_pass() {
    if (file_count <= 0) {
        no_files_state();
        return;
    }
    // A command that shrank the table without correcting the index must not
    // make the loop read past the entries in use.
    if (current_index < 0 || current_index >= file_count) current_index = 0;
    file_entry entry{};
    get_entry(entry, current_index);
    show_entry(entry);
    dispatch_key(entry);
}

}  // namespace

index_step next_index(int index, int count) {
    if (index + 1 >= count) return {0, true};
    return {index + 1, false};
}

index_step previous_index(int index, int count) {
    if (index - 1 < 0) return {count > 0 ? count - 1 : 0, true};
    return {index - 1, false};
}

void run_browse_point(bool (*pass)()) {
    bool recovering = false;
    for (;;) {
        try {
            // What the last command wrote into a disk image is on the disk now.
            dos_reset_disk();
            if (recovering) {
                // A command abandoned in another drive or directory leaves the
                // program where the listing is.
                recovering = false;
                dos_select_disk(current_drive);
                dos_change_dir(current_dir);
            }
            if (!pass()) return;
        } catch (const browse_jump&) {
            recovering = true;
        }
    }
}

void browse_loop() {
    // The directory's pass never ends its loop; only X leaves the program.
    for (;;) {
        run_browse_point([] {
            browse_pass();
            return true;
        });
    }
}

void show_entry(const file_entry& entry) {
    char extension[5];
    extension[0] = static_cast<char>('.' | ((entry.attr & ATTR_ARCHIVE) ? 0 : HIGHLIGHT));
    extension[1] =
        static_cast<char>(entry.name[8] | ((entry.attr & ATTR_READ_ONLY) ? HIGHLIGHT : 0));
    extension[2] = static_cast<char>(entry.name[9] | ((entry.attr & ATTR_HIDDEN) ? HIGHLIGHT : 0));
    extension[3] = static_cast<char>(entry.name[10] | ((entry.attr & ATTR_SYSTEM) ? HIGHLIGHT : 0));
    extension[4] = '\0';

    char timestamp[64] = "";
    if (options.show_timestamps) {
        std::snprintf(
            timestamp, sizeof timestamp, " %8ld %c%c%c%c %s ", static_cast<long>(entry.size),
            (entry.attr & ATTR_ARCHIVE) ? '.' : 'A', (entry.attr & ATTR_READ_ONLY) ? 'R' : '.',
            (entry.attr & ATTR_HIDDEN) ? 'H' : '.', (entry.attr & ATTR_SYSTEM) ? 'S' : '.',
            format_timestamp(entry.time, entry.date));
    }

    const char* name = reinterpret_cast<const char*>(entry.name);
    if (entry.attr & ATTR_DIRECTORY) {
        screen_printf("\n%4d.  <%-8.8s%s>        %s:%c", current_index + 1, name, extension,
                      timestamp, tag_mark(entry.tag));
    } else {
        screen_printf("\n%4d. %c:%-8.8s%s %6dK %s:%c", current_index + 1, drive_mask[0], name,
                      extension, static_cast<int>(size_k(entry.size, 2)), timestamp,
                      tag_mark(entry.tag));
    }
}

const char* format_timestamp(std::uint16_t time, std::uint16_t date) {
    static char text[18];
    int hour = time >> 11;
    int minute = (time >> 5) & 0x3F;
    int day = date & 0x1F;
    int month = (date >> 5) & 0x0F;
    int year = date >> 9;
    int clock_hour = hour > 12 ? hour - 12 : (hour == 0 ? 12 : hour);
    const char* month_name = month < 13 ? month_names[month] : UNKNOWN_MONTH;
    std::snprintf(text, sizeof text, "%2d %3s %02d  %2d:%02d%c", day, month_name, (year + 80) % 100,
                  clock_hour, minute, hour >= 12 ? 'p' : 'a');
    return text;
}

bool waiting_for_command() {
    return command_key_wait;
}

dispatch_result dispatch_key(file_entry& entry) {
    int key = read_command_key();
    if (options.show_timestamps && !in_key_set(NO_INDENT_KEYS, key))
        screen_printf("%s", CONTINUATION_INDENT);
    const key_binding* binding = find_binding(key);
    const bool zoomed = zoom_state != ZOOM_NONE;
    // A key code 0 counts as a member key, as it counts as a key of NO_INDENT_KEYS.
    if (zoomed && (key == 0 || key_has(binding, KEY_READS_MEMBER))) position_member(entry);

    if (zoomed && key_has(binding, KEY_ENDS_ZOOM)) return dispatch_result::end_zoom;
    if (binding == nullptr || binding->command == nullptr) return dispatch_result::carry_on;
    if (zoomed && key_has(binding, KEY_NOT_IN_ZOOM)) return dispatch_result::carry_on;
    binding->command(entry);
    return dispatch_result::carry_on;
}
