// The Z command: into a directory, or into an ARC archive, whose members are
// listed and then browsed like files until Z brings the directory back.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "arc/arc.h"
#include "browser/browser.h"
#include "console/console.h"
#include "copy/copy.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "state/state.h"

namespace {

// While a zoom lasts the directory's first MAX_MEMBERS entries wait here.
constexpr int PARKED_SLOT = MAX_ENTRIES - MAX_MEMBERS;

long archive_read(void* buffer, unsigned count) {
    return dos_read(archive_handle, buffer, count);
}

bool archive_skip(std::uint32_t count) {
    return dos_seek(archive_handle, static_cast<long>(count), 1) >= 0;
}

// A 32-bit count printed with %ld, as the signed number DOS programs print.
long as_long(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

void list_member(const member_header& header) {
    // The stored name is outside input: no control character reaches the terminal.
    char name[MEMBER_NAME_SIZE + 1];
    visible_text(header.name, name, sizeof name);
    screen_printf("%-12s  %8ld  %s  %3d%%  %8ld  %s  %04x\n", name,
                  static_cast<long>(header.unpacked_size), stowage_text(header.method),
                  member_sf(header.packed_size, header.unpacked_size), as_long(header.packed_size),
                  format_timestamp(header.time, header.date), header.crc);
}

// Names are shown and written with bit 7 cleared: a stored byte that would
// then be a separator, a wildcard or a control character (AEh is ".", DCh
// "\\", 9Bh ESC) becomes "_", so that the name stays one plain file name.
void plain_member_name(file_entry& entry) {
    for (std::uint8_t& c : entry.name) {
        const int low = c & 0x7F;
        if ((c & 0x80) != 0 &&
            (low <= ' ' || low == 0x7F || std::strchr(":.;,=+\"/\\[]<>|*?", low) != nullptr)) {
            c = '_';
        }
    }
}

file_entry member_entry(const archive_member& member) {
    file_entry entry{};
    // The name field is taken whatever the parse reports: a member name never
    // carries a directory out of the destination.
    std::uint8_t fcb[FCB_SIZE + 1] = {};
    parse_fcb(fcb, member.header.name);
    std::memcpy(entry.name, fcb_name(fcb), sizeof entry.name);
    plain_member_name(entry);
    entry.attr = 0;
    entry.size = static_cast<std::uint32_t>(member.header.unpacked_size);
    entry.time = member.header.time;
    entry.date = member.header.date;
    entry.tag = TAG_OFF;
    entry.method = member.header.method;
    entry.packed_size = member.header.packed_size;
    entry.data_offset = member.data_offset;
    entry.crc = member.header.crc;
    return entry;
}

// Reads the member list into slots 0.. and prints the listing with its totals.
void list_members() {
    const archive_listing listing = read_archive_directory(archive_reader{
        [](void*, void* buffer, unsigned count) { return archive_read(buffer, count); },
        [](void*, std::uint32_t count) { return archive_skip(count); }});
    // Both refusals come after "Directory for" and before the headings: every
    // header is read before anything is listed.
    if (listing.stop == HEADER_NOT_ARCHIVE) report_error(ERROR_RETURN, MESSAGE_NOT_AN_ARCHIVE);
    if (listing.stop == HEADER_UNKNOWN_METHOD)
        report_error(ERROR_RETURN, MESSAGE_UNKNOWN_VERSION, listing.stop_method);
    screen_printf("Name            Length   Stowage    SF  Size now  Date       Time     CRC\n");
    screen_printf("============  ========  ========  ====  ========  =========  ======  ====\n");
    file_count = static_cast<int>(listing.members.size());
    std::uint32_t count = 0;
    std::uint32_t length_total = 0;
    std::uint32_t packed_total = 0;
    for (std::size_t i = 0; i < listing.members.size(); ++i) {
        const archive_member& member = listing.members[i];
        list_member(member.header);
        file_entry slot{};
        get_entry(slot, static_cast<int>(i));
        put_entry(member_entry(member));
        ++count;
        length_total += static_cast<std::uint32_t>(member.header.unpacked_size);
        packed_total += member.header.packed_size;
    }
    screen_printf("        ====  ========            ====  ========\n");
    screen_printf(
        "Total %6ld  %8ld            %3d%%  %8ld  \n\n", as_long(count), as_long(length_total),
        member_sf(packed_total, static_cast<std::int32_t>(length_total)), as_long(packed_total));
}

void show_member(const file_entry& entry) {
    char timestamp[64] = "";
    if (options.show_timestamps) {
        std::snprintf(timestamp, sizeof timestamp, " %8ld C=%d  %s ", as_long(entry.size),
                      entry.method, format_timestamp(entry.time, entry.date));
    }
    const char* name = reinterpret_cast<const char*>(entry.name);
    const char extension[5] = {'.', name[8], name[9], name[10], 0};
    screen_printf("\n%s:%4d. %c:%-8.8s%s %6dK %s:%c", archive_name, current_index + 1,
                  drive_mask[0], name, extension, static_cast<int>(size_k(entry.size, 2)),
                  timestamp, tag_marks[entry.tag < 3 ? entry.tag : 0]);
}

// One pass of the browse loop over the members: false when it ends.
bool member_pass() {
    if (file_count <= 0) return false;
    if (current_index < 0 || current_index >= file_count) current_index = 0;
    file_entry entry{};
    get_entry(entry, current_index);
    show_member(entry);
    return dispatch_key(entry) != dispatch_result::end_zoom;
}

// The browse loop over the members, with a browse point of its own: an error or
// an abort in a member command comes back here.
void browse_members() {
    current_index = 0;
    run_browse_point(member_pass);
}

// The directory's values from before the zoom, put back when it ends (also
// when something unexpected unwinds through it).
struct parked_directory {
    int count = file_count;
    int index = current_index;
    std::int64_t k1 = tagged_k1;
    std::int64_t k = tagged_k;

    parked_directory() {
        zoom_state = ZOOM_OPEN;
        move_entries(PARKED_SLOT, 0, MAX_MEMBERS);
        tagged_k1 = 0;
        tagged_k = 0;
    }
    ~parked_directory() {
        // The tags given to members are lost.
        move_entries(0, PARKED_SLOT, MAX_MEMBERS);
        current_index = index;
        file_count = count;
        tagged_k1 = k1;
        tagged_k = k;
        dos_close(archive_handle);
        archive_handle = -1;
        archive_name[0] = 0;
        screen_printf("\n\n");
        // A member was written into the browsed directory: show it as it is now.
        if (zoom_state == ZOOM_WROTE_BROWSED) load_directory(current_dir);
        zoom_state = ZOOM_NONE;
    }
    parked_directory(const parked_directory&) = delete;
    parked_directory& operator=(const parked_directory&) = delete;
};

}  // namespace

void zoom_archive(const char* name) {
    if (file_count + MAX_MEMBERS > MAX_ENTRIES) {
        report_error(ERROR_RETURN, MESSAGE_CANT_ZOOM);
        return;
    }
    screen_printf("\nDirectory for %s\n", name);
    // A refused open goes back to the directory with nothing changed.
    const int handle = open_or_error(name, 0);
    archive_handle = handle;
    std::snprintf(archive_name, sizeof archive_name, "%s", name);
    const parked_directory parked;
    list_members();
    browse_members();
}

void zoom_command(file_entry& entry) {
    if ((entry.attr & ATTR_DIRECTORY) != 0) {
        screen_printf("\n\n");
        load_directory(fcb_to_name(entry.name));
        throw restart_jump{};
    }
    char name[MEMBER_NAME_SIZE];
    std::snprintf(name, sizeof name, "%s", fcb_to_name(entry.name));
    if (std::memcmp(entry.name + 8, "ARC", 3) == 0) {
        zoom_archive(name);
        return;
    }
    // A disk image becomes a drive of its own, logged to at its root.
    char note[NOTE_SIZE];
    const int drive = dos_map_image(name, note);
    if (drive < 0) return;
    screen_printf("\n%s is drive %c:%s%s%s\n\n", name, 'A' + drive, note[0] != '\0' ? " (" : "",
                  note, note[0] != '\0' ? ")" : "");
    const char root[] = {static_cast<char>('A' + drive), ':', '\\', '\0'};
    load_directory(root);
    throw restart_jump{};
}
