#pragma once
// Start-up and exit, the browse loop and its dispatcher, status and help, and
// the shell escape.

#include <cstddef>
#include <cstdint>

struct file_entry;

// The version text of the banner and the help screen.
inline constexpr char VERSION_TEXT[] = "Version 1.019  04/21/87";

// ---- Start-up and exit ----

[[noreturn]] void program_main(int argc, char** argv);
// For a first argument of exactly "--help" or "--version": prints the usage or
// the version on standard output and ends the program (status 0, or 1 when the
// text cannot be written), before the terminal or any DOS service is touched.
// Any other argument returns at once.
void answer_unix_options(int argc, char** argv);
// A malformed AMBL_DRIVES, AMBL_MEMORY or AMBL_PRINTER ends the program with
// one line on standard error and exit status 2, as bad usage of a Unix tool
// does, before the terminal is touched. Returns when every setting is usable.
void refuse_unusable_settings();
void startup();
void allocate_buffers(int with_table);
void release_buffers(int with_table);
void end_program();
// The current directory of the current drive after its leading backslash ("\" at
// the root), cut to fit size bytes; "\" when DOS cannot say.
void read_rooted_dir(char* out, std::size_t size);
// end_program, then the end: exit status 0, or 1 when standard input is no
// terminal and a failure was reported (X, and the end of piped keys).
[[noreturn]] void exit_program();
// The end of piped keys: exit_program, with status 1 also when the keys ended
// inside a command (an answer or a line not given).
[[noreturn]] void end_of_input();

// ---- Browse loop ----

// Shows the entry at current_index and runs one key per pass; after a mode 1
// error or an abort, current_drive and current_dir are made current again.
[[noreturn]] void browse_loop();
// Runs pass until it returns false; a browse_jump out of it (an error or an
// abort) comes back here, and the next pass starts where the listing is.
void run_browse_point(bool (*pass)());
// The entry line: a line feed first, no line feed at the end.
void show_entry(const file_entry& entry);
// The 17-character date and time text, in one static buffer that the next call overwrites.
const char* format_timestamp(std::uint16_t time, std::uint16_t date);
// Whether the browse loop (or the no-files state) is waiting for a command key.
bool waiting_for_command();
// What the dispatcher answers: the zoomed listing ends after Z while an archive
// is shown, and goes on after any other key.
enum class dispatch_result { carry_on, end_zoom };
// Reads one key and runs its command.
dispatch_result dispatch_key(file_entry& entry);
// The status display, after the banner when no_banner is 0.
void show_status(int no_banner);
// The help screen, the status display and the line of totals.
void show_help();
// Runs the command shell with the copy buffer given back, then takes the buffer
// again and makes the saved drive and directory current.
void shell_escape();

// ---- Zoom ----

// Z while no archive is shown: a directory entry is entered (through a
// restart_jump), an .ARC entry zoomed into, anything else left alone.
void zoom_command(file_entry& entry);
// Lists the archive name (NAME.EXT in the current directory) and browses its
// members; returns when the zoom ends, with the directory as it was (reloaded
// when a member was written into it).
void zoom_archive(const char* name);

// ---- Stepping through the entries ----

struct index_step {
    int index;
    bool wrapped;  // passed an end of the list (an empty line is shown)
};
// The entry after index among count entries, wrapping to 0 after the last.
index_step next_index(int index, int count);
// The entry before index among count entries, wrapping to count - 1 before the first.
index_step previous_index(int index, int count);
