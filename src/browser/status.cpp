// The status display with the banner, the help screen, and the escape to the command shell.
#include "browser/browser.h"
#include "commands/commands.h"
#include "console/console.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "state/state.h"

namespace {

// Written with the print-string service, so it ends with '$' and its lines with CR LF.
constexpr char HELP_TEXT[] =
    "\t\t       Ambrel 3 Version 1.019  04/21/87\r\n"
    "\r\n"
    "  - Utility -\t\t\t\t   - File functions -\r\n"
    "?\tThis help screen\t\t B\tMove back one file\r\n"
    "!\tEscape to DOS\t\t\t C\tCopy current file\r\n"
    ".\tCreate new directory\t\t D\tDelete current file/directory\r\n"
    "I\tTimestamp display toggle\t F\tFind file/directory\r\n"
    "L\tLog to new disk/directory\t J\tJump to file number\r\n"
    "S\tCheck remaining space\t\t R\tRename file/directory\r\n"
    "X\tExit to DOS\t\t\t V\tView file\r\n"
    "Z\tZoom into archive/directory\r\n"
    "\r\n"
    "\t\t\t      - Mass operations -\r\n"
    "A\tRetag files\t\t\t E\tErase tagged/untagged files\r\n"
    "T\tTag current file\t\t M\tMass copy tagged files\r\n"
    "U\tUntag current file\t\t Q\tSqueeze/Unsqueeze tagged files\r\n"
    "W\tWildcard tag files\t\t Y\tSet attributes on tagged files\r\n"
    "$";

constexpr char STATUS_FORMAT[] =
    "\nCurrent directory is %s\nDrive %c:%-8.8s.%3.3s   %dK in %d files. %dK free.\n";

// The banner field is patched in the program file: it is used as a format only
// when its one conversion (if any) is a %s, so a bad patch cannot read
// arguments that were never passed.
bool banner_is_safe(const char* format) {
    int strings = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        if (*p != 's' || ++strings > 1) return false;
    }
    return true;
}

void show_banner() {
    const profile_text format = banner_text();
    if (banner_is_safe(format.text))
        profile_printf(format.text, VERSION_TEXT);
    else
        profile_printf("%s", format.text);
}

int count_tagged() {
    int count = 0;
    file_entry entry{};
    for (int i = 0; i < file_count && i < MAX_ENTRIES; ++i) {
        get_entry(entry, i);
        if (entry.tag == TAG_ON) ++count;
    }
    return count;
}

}  // namespace

void show_status(int no_banner) {
    std::uint8_t fcb[FCB_SIZE + 1] = {};
    parse_fcb(fcb, drive_mask);
    const char* mask = reinterpret_cast<const char*>(fcb_name(fcb));
    if (no_banner == 0) show_banner();
    std::int32_t free = free_k(current_drive);
    screen_printf(STATUS_FORMAT, current_dir, drive_mask[0], mask, mask + 8,
                  static_cast<int>(dir_total_k), file_count, static_cast<int>(free));
}

void show_help() {
    screen_newline();
    clear_screen();
    dos_print_string(HELP_TEXT);
    show_status(1);
    screen_printf("%3d", count_tagged());
    file_entry unused{};
    tag_entry(unused, TM_SHOW);
    screen_printf("    %3dK used for memory buffer.", static_cast<int>(copy_buffer_size / 1024));
    screen_newline();
}

void shell_escape() {
    if (under_concurrent_41) return;
    screen_printf("\nType EXIT to return to ambl.\n");

    int saved_disk = dos_current_disk();
    char saved_dir[81];
    read_rooted_dir(saved_dir, sizeof saved_dir);

    release_buffers(0);
    if (dos_exec(shell_program) != 0)
        report_error(ERROR_RETURN, MESSAGE_NO_MEMORY);
    else
        dos_child_exit_code();  // any exit code of the shell is accepted
    allocate_buffers(0);

    dos_select_disk(saved_disk);
    dos_change_dir(saved_dir);
}
