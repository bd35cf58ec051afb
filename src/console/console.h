#pragma once
// Console output with highlighting, keyboard and line input, and the numbered
// error messages with their recovery jumps.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---- Output ----

// Formats into the 100-byte output buffer and writes it to handle 1, one write
// per buffer. A character with bit 7 set is shown highlighted; a control
// character other than BEL, BS, TAB, LF and CR is shown as CONTROL_STAND_IN,
// so no typed text, name or file data sends the terminal a sequence.
[[gnu::format(printf, 1, 2)]] void screen_printf(const char* format, ...);
// screen_printf with the values in a va_list.
void screen_vprintf(const char* format, va_list values);
// screen_printf for a text of the terminal profile (the banner): its control
// characters go to the terminal as they are.
void profile_printf(const char* format, ...);
void screen_newline();
// Copies text into out (size bytes, cut to fit) with every control character,
// also one with bit 7 set, made CONTROL_STAND_IN: a name that comes from a
// file's data can then send no escape sequence to the terminal through screen_printf.
void visible_text(const char* text, char* out, std::size_t size);
void clear_screen();

// What the screen shows for every control code that would reach it (typed,
// read from a file, or in a name or an answer printed back): one visible
// column, where the code itself would change the terminal's state (SO
// switches its character set, ESC starts a sequence). Not "?", which reads as
// a wildcard in a name.
constexpr char CONTROL_STAND_IN = '^';
constexpr bool is_control_code(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// ---- Terminal profile, as the program file holds it ----

// A profile string read at run time (so a patched file changes it), cut at its
// first NUL and never longer than its field.
struct profile_text {
    char text[33];
};
profile_text read_profile_field(const char* field, std::size_t size);
// The elements selected by under_concurrent, and the banner format.
profile_text reverse_on_text();
profile_text reverse_off_text();
profile_text clear_text();
profile_text banner_text();

// ---- Input ----

constexpr char abort_keys[] = "xX\x18\x03\x1b";
constexpr int LINE_SIZE = 128;  // line buffers: 127 characters and the NUL

bool is_abort_key(int key);
// Reads a line of up to 127 characters with echo into buffer (LINE_SIZE bytes),
// and returns buffer; a cancelled line is empty.
char* get_line(char* buffer);
// get_line; 1 when the line is empty (the command is abandoned), else 0.
int prompt_line(char* buffer);
// 1 when an abort key was waiting (and "--Aborted--" was printed), else 0.
// Takes the waiting key, whatever it is.
int check_abort();
// check_abort for output a user may pause: Ctrl-S waiting holds until the next key.
int check_abort_or_hold();
// Keys as the keyboard services give them, except that an extended key (a 0
// and its scan code) is read whole and comes back as 0, so a cursor key never
// counts as the letter its scan code happens to be.
// A waiting read without echo.
int read_key();
// A key if one is waiting, else -1.
int poll_key();
// A single-key answer: one key read with echo, upper-cased.
int read_answer();

// ---- Errors ----

// Thrown by report_error mode 1 and by aborts; caught by the browse loop that
// armed browse_point.
struct browse_jump {};
// Thrown by the log command and Z on a directory; caught at restart_point.
struct restart_jump {};

constexpr int ERROR_RETURN = 0;
constexpr int ERROR_ABANDON = 1;
constexpr int ERROR_FATAL = 2;

// The numbered messages, in the order of their table (errors.cpp holds the texts).
enum message_number : int {
    MESSAGE_CANT_ALLOCATE,          // 0 "Can't allocate %d bytes."
    MESSAGE_CANT_COPY_DIRECTORY,    // 1
    MESSAGE_CANT_ERASE,             // 2 "Can't erase %s!"
    MESSAGE_NO_SPACE,               // 3 "Insufficient space left on %c: (%dK)"
    MESSAGE_CANT_OPEN,              // 4 "Can't open file \"%s\"."
    MESSAGE_CANT_CREATE,            // 5 "Can't create file \"%s\"."
    MESSAGE_CANT_ZOOM,              // 6
    MESSAGE_NO_MEMORY,              // 7 "Sorry - not enough memory"
    MESSAGE_CANT_RESET_ATTRIBUTES,  // 8
    MESSAGE_INVALID_DRIVE,          // 9
    MESSAGE_CANT_COPY_TO_PATH,      // 10 "Cannot copy to path \"%s\"."
    MESSAGE_CRC_FAILED,             // 11
    MESSAGE_CANT_RENAME,            // 12
    MESSAGE_NOT_AN_ARCHIVE,         // 13
    MESSAGE_UNKNOWN_VERSION,        // 14 "... this version (%d)"
    MESSAGE_CANT_MAKE_DIRECTORY,    // 15 "Can't create directory \"%s\"."
    MESSAGE_DOT_ENTRY,              // 16
    MESSAGE_CANT_CHDIR,             // 17 "Can't chdir to \"%s\"!"
    MESSAGE_TOO_MANY_FILES,         // 18 a warning (> %d files): nothing failed
    MESSAGE_TOO_MANY_DIRECTORIES,   // 19 "(> %d)"
    MESSAGE_NOT_COPIED,             // 20 "File \"%s\" NOT COPIED"
    MESSAGE_PACKED_BITS,            // 21 "packed with %d bits, I can only handle %d"
    MESSAGE_COUNT
};

// Prints message number with its values, then: mode 0 returns, mode 1
// throws browse_jump, mode 2 ends the program with exit status 1.
void report_error(int mode, int number, ...);
// Prints message number with its values as report_error does, then abandons
// the command: browse_jump goes back to the browse loop.
template <typename... Values>
[[noreturn]] void abandon_command(message_number number, Values... values) {
    report_error(ERROR_ABANDON, number, values...);
    throw browse_jump{};  // not reached: mode 1 throws
}
// Whether a message that reports a failure has been printed since the start:
// every numbered message but the warning 18, which only informs.
bool failure_reported();
// For a text that begins with a drive letter and its colon ("Q:", "q:\\DIR"),
// or a letter alone when letter_alone is set (the answer to S): when that
// drive is not mapped, prints message 9 and answers true, so that the command
// goes no further. Any other text answers false.
bool report_missing_drive(const char* text, bool letter_alone = false);
// A heap block of size bytes; message 0 and exit status 1 when there is none.
void* malloc_or_error(unsigned size);
// A heap copy of text (malloc_or_error), owned by the caller (free).
char* save_string(const char* text);
