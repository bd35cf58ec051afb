// The copy engine and the commands built on it: C copies the entry on screen,
// M copies every tagged entry, Q squeezes or unsqueezes them.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "console/console.h"
#include "copy/copy.h"
#include "copy/copy_internal.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "state/state.h"

namespace {

std::int64_t free_bytes(int drive) {
    return static_cast<std::int64_t>(free_k(drive)) * 1024;
}

// Reads the next block of the source into copy_buffer: its length, or -1.
long read_block(int handle) {
    return dos_read(handle, copy_buffer, copy_buffer_size);
}

}  // namespace

void entry_file_name(const file_entry& entry, char (&name)[NAME_SIZE]) {
    std::snprintf(name, sizeof name, "%s", fcb_to_name(entry.name));
}

void append_entry_name(char (&target)[TARGET_SIZE], const file_entry& entry) {
    char name[NAME_SIZE];
    entry_file_name(entry, name);
    join_path(target, sizeof target, name);
}

int destination_drive(const char* destination) {
    if (destination[0] != 0 && destination[1] == ':') {
        return std::toupper(static_cast<unsigned char>(destination[0])) - 'A';
    }
    return current_drive;
}

void report_no_space(int drive) {
    abandon_command(MESSAGE_NO_SPACE, 'A' + drive, static_cast<int>(free_k(drive)));
}

int copy_file(const file_entry& entry, const char* destination, int same_dir) {
    if ((entry.attr & ATTR_DIRECTORY) != 0) {
        report_error(ERROR_RETURN, MESSAGE_CANT_COPY_DIRECTORY);
        return 1;
    }
    char source_name[NAME_SIZE];
    entry_file_name(entry, source_name);
    if (same_dir != 0 && same_name(source_name, destination) != 0) return 1;
    // The source reached by another name (alias, other spelling, hard link,
    // linked directory) would be truncated by the create before it is read;
    // while zoomed the source is the archive, which holds every member.
    const bool member = zoom_state != ZOOM_NONE;
    if (dos_same_file(member ? archive_name : source_name, destination) != 0) return 1;

    const int drive = destination_drive(destination);
    // The destination is looked up once: the copy keeps its attributes, or takes
    // the source's when there is none; existing_attr follows the shortage delete.
    int existing_attr = dos_get_attributes(destination);
    const int destination_attr = existing_attr >= 0 ? existing_attr : entry.attr;
    const auto size = static_cast<std::int64_t>(entry.size);
    if (size > free_bytes(drive)) {
        // Only a shortage deletes the old destination first, to count its space
        // as free, and only when that space makes the copy fit: the old file
        // stays when the copy cannot be made. A directory (-1) is left to the
        // delete, which refuses it.
        if (existing_attr >= 0) {
            const std::int64_t old_space = dos_file_space(destination);
            if (old_space >= 0 && size > free_bytes(drive) + old_space) report_no_space(drive);
            if ((existing_attr & ATTR_READ_ONLY) != 0) dos_set_attributes(destination, 0);
            if (dos_delete(destination) != 0) abandon_command(MESSAGE_CANT_ERASE, destination);
            existing_attr = -1;
        }
        if (size > free_bytes(drive)) report_no_space(drive);
    }

    // The first block is read before the destination exists; a file that fits
    // into copy_buffer is closed before then. A member is read from the open
    // archive once the destination exists.
    owned_handle source(member ? -1 : open_or_error(source_name, 0));
    long block = member ? 0 : read_block(source.handle);
    if (block < 0) {
        source.close();
        abandon_command(MESSAGE_CANT_OPEN, source_name);
    }
    if (block < static_cast<long>(copy_buffer_size)) source.close();

    owned_handle target(create_or_error(destination, existing_attr));
    if (under_concurrent != 0) dos_set_file_time(target.handle, entry.time, entry.date);
    // A CRC mismatch has been reported there; the file is finished as usual.
    if (member && extract_member(target.handle, entry) == TRANSFER_WRITE_FAILED) {
        target.close();
        dos_delete(destination);
        report_no_space(drive);
    }

    // A failed write or read must not leave a shorter copy that looks complete.
    const auto discard_copy = [&] {
        source.close();
        target.close();
        dos_delete(destination);
    };
    bool host_copy_tried = false;
    while (block > 0) {
        if (dos_write(target.handle, copy_buffer, static_cast<unsigned>(block)) != block) {
            discard_copy();
            report_no_space(drive);
        }
        if (!source.is_open()) break;
        // The rest is copied inside the host where it can be; the blocks then
        // read the end, or meet what stopped it.
        if (!host_copy_tried) dos_copy_data(source.handle, target.handle);
        host_copy_tried = true;
        block = read_block(source.handle);
        if (block < 0) {
            discard_copy();
            abandon_command(MESSAGE_CANT_OPEN, source_name);
        }
    }
    source.close();
    if (under_concurrent == 0) dos_set_file_time(target.handle, entry.time, entry.date);
    target.close();
    dos_set_attributes(destination, destination_attr | ATTR_ARCHIVE);
    return 0;
}

void copy_command(const file_entry& entry) {
    if ((entry.attr & ATTR_DIRECTORY) != 0) return;
    screen_printf("  Copy to (filespec)? ");
    char line[LINE_SIZE];
    if (prompt_line(line) != 0 || report_missing_drive(line)) return;
    char target[TARGET_SIZE];
    std::snprintf(target, sizeof target, "%s", line);
    const bool listed_name = is_directory(target) != 0;
    if (listed_name) append_entry_name(target, entry);
    // is_directory cut a trailing separator; a name that ends in one is no file.
    if (!listed_name) std::snprintf(target, sizeof target, "%s", line);
    const kept_member_name kept(entry, listed_name);
    const int same_dir = is_current_dir(target);
    const int result = copy_file(entry, target, same_dir);
    if (result == 0 && same_dir != 0) {
        update_entry(target);
        sort_table(file_count);
    }
    if (result == 1) report_error(ERROR_RETURN, MESSAGE_NOT_COPIED, target);
}

void mass_copy(mass_mode mode) {
    screen_printf("\n  Copy to drive? ");
    char text[LINE_SIZE];
    if (prompt_line(text) != 0 || report_missing_drive(text)) return;
    const int same_dir = is_current_dir(text);
    if (is_directory(text) == 0 || (same_dir != 0 && mode == mass_mode::copy)) {
        abandon_command(MESSAGE_CANT_COPY_TO_PATH, text);
    }
    // file_count is read on every pass: entries added meanwhile are visited too.
    for (int index = 0; index < file_count; ++index) {
        file_entry entry{};
        get_entry(entry, index);
        if (check_abort() != 0) break;
        if (entry.tag != TAG_ON) continue;
        if (zoom_state != ZOOM_NONE) position_member(entry);
        const kept_member_name kept(entry, true);
        char target[TARGET_SIZE];
        std::snprintf(target, sizeof target, "%s", text);
        append_entry_name(target, entry);
        const auto* stored = reinterpret_cast<const char*>(entry.name);
        screen_printf("%s  --> %c:%-8.8s.%3.3s to %s",
                      mode == mass_mode::copy ? "Copying" : "SQ/USQ", drive_mask[0], stored,
                      stored + 8, mode == mass_mode::copy ? target : text);
        switch (mode) {
            case mass_mode::copy:
                // A refused copy (the source or the open archive under the
                // target's name) must not pass for one.
                if (copy_file(entry, target, same_dir) == 1)
                    report_error(ERROR_RETURN, MESSAGE_NOT_COPIED, target);
                break;
            case mass_mode::squeeze:
                squeeze_file(entry, text, same_dir);
                break;
            case mass_mode::unsqueeze:
                unsqueeze_file(entry, text, same_dir);
                break;
        }
        screen_printf("\n");
        // Fetched again: the step may have changed the entry (an untag stays).
        get_entry(entry, index);
        tag_entry(entry, TM_FINISH);
    }
    if (same_dir != 0) sort_table(file_count);
}

void squeeze_prompt() {
    screen_printf("  Squeeze or Unsqueeze? ");
    const int answer = read_answer();
    if (answer == 'S') mass_copy(mass_mode::squeeze);
    if (answer == 'U') mass_copy(mass_mode::unsqueeze);
}
