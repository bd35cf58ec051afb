#pragma once
// What the browser calls of copy/: the open archive of a zoom, the copy and
// mass-copy commands, and the viewer. The byte streams and the copy engine
// are private to copy/ (copy_internal.h).

struct file_entry;

// Opens name (dos_open's mode); when it cannot, reports message 4 in mode 1,
// which abandons the command.
int open_or_error(const char* name, int mode);

// ---- Archive members (the open archive of a zoom) ----

extern int archive_handle;     // -1 when no archive is open
extern char archive_name[13];  // its NAME.EXT in current_dir, "" when none
// Seeks the open archive to the member's data and makes it the input of the
// byte streams (input_handle), with the member's packed size left to read
// (member_remaining): the next member command reads it.
void position_member(const file_entry& entry);
// C: copies the entry (a file, or the positioned member) to a typed destination.
void copy_command(const file_entry& entry);
// What M and Q do to each tagged entry.
enum class mass_mode { copy, squeeze, unsqueeze };
// M (copy) and Q (squeeze, unsqueeze): every tagged entry to a typed drive or
// directory until an abort key; each one done is marked done.
void mass_copy(mass_mode mode);
// Q: asks "Squeeze or Unsqueeze?" and runs mass_copy with the answer.
void squeeze_prompt();
// V shows a file on the screen, P sends it to the printer.
enum class view_mode { screen, print };
// V and P: the file (or the positioned member) shown a page at a time, or printed.
void view_file(const file_entry& entry, view_mode mode);
