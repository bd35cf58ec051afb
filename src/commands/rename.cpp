// R, Y and ".": renaming the entry shown, setting the attributes of the tagged
// files, and making a directory, with the table kept in step.
#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "console/console.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "state/state.h"

namespace {

// The FCB name a renamed file is listed by. The host keeps a name as typed, so
// one that is no 8.3 name (too long, say) shows by an alias: take the name the
// listing now gives it rather than the typed text.
void listed_name(const char* path, std::uint8_t* name) {
    std::uint8_t fcb[FCB_SIZE + 1] = {};
    dos_find_data found{};
    if (find_entry(path, found)) {
        char shown[sizeof found.name + 1] = {};
        std::memcpy(shown, found.name, sizeof found.name);
        parse_fcb(fcb, shown);
    } else {
        parse_fcb(fcb, path);
    }
    std::memcpy(name, fcb_name(fcb), sizeof file_entry::name);
}

// The attribute bits an answer to Y asks for: the archive bit unless "A" is
// given, and read-only, hidden and system by their letters.
int attributes_from(const char* answer) {
    int attributes = ATTR_ARCHIVE;
    for (const char* c = answer; *c != '\0'; ++c) {
        switch (*c) {
            case 'A':
            case 'a':
                attributes &= ~ATTR_ARCHIVE;
                break;
            case 'H':
            case 'h':
                attributes |= ATTR_HIDDEN;
                break;
            case 'R':
            case 'r':
                attributes |= ATTR_READ_ONLY;
                break;
            case 'S':
            case 's':
                attributes |= ATTR_SYSTEM;
                break;
            default:
                break;
        }
    }
    return attributes;
}

}  // namespace

void rename_entry(file_entry& entry) {
    screen_printf("  New name? ");
    char line[LINE_SIZE];
    if (prompt_line(line) != 0 || report_missing_drive(line)) return;
    char old_name[13];
    std::snprintf(old_name, sizeof old_name, "%s", fcb_to_name(entry.name));
    if (dos_rename(old_name, line) != 0) {
        report_error(ERROR_RETURN, MESSAGE_CANT_RENAME);
        return;
    }
    if (contains_any(line, PATH_SEPARATORS) != -1) {
        // The file may have left the directory: read it again.
        load_directory(current_dir);
        if (current_index >= file_count) current_index = 0;
        return;
    }
    // table_cursor is still on the entry's slot; the tag and the other fields stay.
    listed_name(line, entry.name);
    put_entry(entry);
    sort_table(file_count);
}

void set_attributes() {
    screen_printf("  Attributes to set (A,H,S,R or None)? ");
    char line[LINE_SIZE];
    if (prompt_line(line) != 0) return;
    const int asked = attributes_from(line);

    file_entry entry{};
    for (int i = 0; i < file_count; ++i) {
        get_entry(entry, i);
        if (check_abort() != 0) return;
        if (entry.tag != TAG_ON) continue;
        const char* stored = reinterpret_cast<const char*>(entry.name);
        screen_printf("\nSetting --> %c: %-8.8s.%3.3s to %s  ", drive_mask[0], stored, stored + 8,
                      line);
        // "A" alone marks the file archived and leaves its other bits.
        const int attributes = asked != 0 ? asked : entry.attr & ~ATTR_ARCHIVE;
        if (dos_set_attributes(fcb_to_name(entry.name), attributes) != 0) {
            report_error(ERROR_RETURN, MESSAGE_CANT_RESET_ATTRIBUTES);
        } else {
            entry.attr = static_cast<std::uint8_t>(attributes);
        }
        // Done either way, so that A can tag the same set again.
        tag_entry(entry, TM_FINISH);
    }
    screen_printf("\n");
}

void make_directory() {
    screen_printf("  New directory name? ");
    char line[LINE_SIZE];
    if (prompt_line(line) != 0 || report_missing_drive(line)) return;
    // Asked before the directory exists: the path names where it will be.
    const int in_listing = is_current_dir(line);
    if (dos_make_dir(line) != 0) {
        report_error(ERROR_RETURN, MESSAGE_CANT_MAKE_DIRECTORY, line);
        return;
    }
    if (in_listing != 0) {
        update_entry(line);
        sort_table(file_count);
    }
}
