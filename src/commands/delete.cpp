// D and E: deleting the entry shown, or every tagged or untagged file, with the
// table kept in step by closing each gap in place.
#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "console/console.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "state/state.h"

namespace {

constexpr std::uint8_t FILES_ONLY = ATTR_HIDDEN | ATTR_SYSTEM;
constexpr std::uint8_t FILES_AND_DIRECTORIES = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;
constexpr int EXTENDED_ATTRIBUTE = 6;  // in an extended FCB
constexpr int EXTENDED_DRIVE = 7;
constexpr int IMAGE_OFFSET = 8;  // the directory-entry image behind the header and drive byte

// Changes directory or abandons the command with message 17 naming where.
void change_dir_or_abandon(const char* path) {
    if (dos_change_dir(path) != 0) abandon_command(MESSAGE_CANT_CHDIR, path);
}

// A single-key answer after a question: true for Y.
bool answered_yes(const char* question) {
    screen_printf("%s", question);
    return read_answer() == 'Y';
}

// Removes the directory the entry names once its files are gone: true when it is gone.
bool remove_directory(const char* name) {
    // A directory that cannot go once empty is not emptied either: through a
    // host link its files are another directory's, perhaps the one browsed.
    if (dos_removable_dir(name) == 0) {
        report_error(ERROR_RETURN, MESSAGE_CANT_ERASE, name);
        return false;
    }
    change_dir_or_abandon(name);
    const int left = empty_directory();
    change_dir_or_abandon("..");
    if (left != 0) return false;
    if (under_concurrent_41 != 0) {
        // The system keeps directory data of its own: reset it and stand where the listing is.
        dos_reset_disk();
        dos_select_disk(current_drive);
        change_dir_or_abandon(current_dir);
    }
    if (dos_remove_dir(name) != 0) {
        report_error(ERROR_RETURN, MESSAGE_CANT_ERASE, name);
        return false;
    }
    return true;
}

}  // namespace

int delete_entry(file_entry& entry, bool ask, int index) {
    char name[13];
    std::snprintf(name, sizeof name, "%s", fcb_to_name(entry.name));
    const bool directory = (entry.attr & ATTR_DIRECTORY) != 0;
    if (directory) {
        ask = true;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            report_error(ERROR_RETURN, MESSAGE_DOT_ENTRY);
            return 0;
        }
    }
    if (ask) {
        screen_printf("  Delete %s? ", directory ? "directory" : "file");
        if (read_answer() != 'Y') return 0;
    }
    // Asked even when the caller asked nothing: a read-only file is kept on purpose.
    if ((entry.attr & ATTR_READ_ONLY) != 0) {
        if (!answered_yes("\a  R/O. Delete? ")) return 0;
        if (dos_set_attributes(name, 0) != 0) {
            report_error(ERROR_RETURN, MESSAGE_CANT_RESET_ATTRIBUTES);
            return 0;
        }
    }
    if (directory) {
        if (!remove_directory(name)) return 0;
    } else if (dos_delete(name) != 0) {
        report_error(ERROR_RETURN, MESSAGE_CANT_ERASE, name);
        return 0;
    }

    // table_cursor is still on the entry's slot: a tagged entry leaves the totals.
    tag_entry(entry, TM_FINISH);
    dir_total_k -= size_k(entry.size, 2);
    --file_count;
    if (index < file_count) move_entries(index, index + 1, file_count - index);
    return 1;
}

int empty_directory() {
    std::uint8_t fcb[EXTENDED_FCB_SIZE + 1] = {0xFF};
    parse_fcb(fcb, "*.*");
    fcb[EXTENDED_ATTRIBUTE] = FILES_ONLY;
    fcb[EXTENDED_DRIVE] = 0;
    std::uint8_t area[128] = {};
    const dta_scope dta(area);

    if (dos_search_first(fcb) != 0xFF) {
        if (!answered_yes("\n\aDirectory contains files. Delete all files? ")) return 1;
        dos_delete_fcb(fcb);
    }

    // What is left besides "." and "..": subdirectories and files the delete refused.
    fcb[EXTENDED_ATTRIBUTE] = FILES_AND_DIRECTORIES;
    int left = 0;
    for (int found = dos_search_first(fcb); found != 0xFF; found = dos_search_next(fcb)) {
        const std::uint8_t* image = area + IMAGE_OFFSET;
        if (image[0] == '.') continue;
        report_error(ERROR_RETURN, MESSAGE_CANT_ERASE, fcb_to_name(image));
        left = 1;
    }
    return left;
}

void erase_files() {
    screen_printf("\n  Erase tagged or untagged files (T/U)? ");
    const int which = read_answer();
    if (which != 'T' && which != 'U') return;
    screen_printf("\n  Do you wish to be prompted (Y/N/A)? ");
    const int prompted = read_answer();
    if (prompted != 'Y' && prompted != 'N') return;
    const bool ask = prompted == 'Y';

    screen_printf("\n");
    file_entry entry{};
    for (int i = 0; i < file_count; ++i) {
        get_entry(entry, i);
        if (check_abort() != 0) return;
        const bool tagged = entry.tag == TAG_ON;
        if ((entry.attr & ATTR_DIRECTORY) != 0 || tagged != (which == 'T')) continue;
        const char* stored = reinterpret_cast<const char*>(entry.name);
        screen_printf("Deleting --> %c:%-8.8s.%3.3s  ", drive_mask[0], stored, stored + 8);
        // The next entry has moved into this slot.
        if (delete_entry(entry, ask, i) != 0) --i;
        screen_printf("\n");
    }
}
