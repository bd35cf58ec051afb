#pragma once
// Internal to copy/: the pieces the copy engine, the squeeze steps and the
// viewer share.

#include "console/console.h"
#include "copy/copy.h"

struct file_entry;
struct sq_decoder_state;

// The program's one SQ decoder: squeezed files and squeezed members are read
// with it, so its last byte carries from one stream to the next.
sq_decoder_state& program_sq_decoder();

// A typed destination (127 characters), a separator and an 8.3 name.
constexpr int TARGET_SIZE = LINE_SIZE + 16;
constexpr int NAME_SIZE = 13;

// The entry's file name ("NAME.EXT").
void entry_file_name(const file_entry& entry, char (&name)[NAME_SIZE]);
// Appends the entry's file name to a directory path, with a "\\" between when needed.
void append_entry_name(char (&target)[TARGET_SIZE], const file_entry& entry);
// The drive a destination path lies on (0 = A): its letter when it names one.
int destination_drive(const char* destination);
// Reports message number (4 or 5) for a file name in mode 1, the name's
// control characters made visible.
[[noreturn]] void report_name_error(message_number number, const char* name);
// Reports message 3 for the drive with its free kilobytes, in mode 1.
[[noreturn]] void report_no_space(int drive);

// The file a command reads through the byte streams: input_handle while it is
// open, forgotten when the file is closed (also when a command is abandoned).
struct input_file {
    owned_handle file;
    explicit input_file(int handle) : file(handle) { input_handle = handle; }
    ~input_file() { input_handle = -1; }
    void close() {
        file.close();
        input_handle = -1;
    }
};

// While it lives, a member of the open archive copied under its listed name
// (listed_name true: M, or C into a directory) is created under the name the
// archive holds ("bc.html" for BC.HTM) when that is a plain host name whose
// 8.3 form is the listed name (dos_keep_host_name). The member stays
// positioned for extraction. Outside a zoom it does nothing.
struct kept_member_name {
    kept_member_name(const file_entry& entry, bool listed_name);
    ~kept_member_name();
    kept_member_name(const kept_member_name&) = delete;
    kept_member_name& operator=(const kept_member_name&) = delete;
};

// The squeeze and unsqueeze steps of the Q command.
void squeeze_file(const file_entry& entry, const char* destination, int same_dir);
void unsqueeze_file(const file_entry& entry, const char* destination, int same_dir);
