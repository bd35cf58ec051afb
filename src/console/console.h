#pragma once
// Console output with highlighting, keyboard and line input, and the numbered
// error messages with their recovery jumps.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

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

// Thrown by report_error with ERROR_ABANDON and by aborts; caught by the browse loop that
// armed browse_point.
struct browse_jump {};
// Thrown by the log command and Z on a directory; caught at restart_point.
struct restart_jump {};

// What report_error does once the message is out.
enum error_mode : int {
    ERROR_RETURN,   // returns to the caller
    ERROR_ABANDON,  // throws browse_jump
    ERROR_FATAL,    // ends the program with exit status 1
};

// The numbered messages, in the order of MESSAGE_TEXTS.
enum message_number : int {
    MESSAGE_CANT_ALLOCATE,
    MESSAGE_CANT_COPY_DIRECTORY,
    MESSAGE_CANT_ERASE,
    MESSAGE_NO_SPACE,
    MESSAGE_CANT_OPEN,
    MESSAGE_CANT_CREATE,
    MESSAGE_CANT_ZOOM,
    MESSAGE_NO_MEMORY,
    MESSAGE_CANT_RESET_ATTRIBUTES,
    MESSAGE_INVALID_DRIVE,
    MESSAGE_CANT_COPY_TO_PATH,
    MESSAGE_CRC_FAILED,
    MESSAGE_CANT_RENAME,
    MESSAGE_NOT_AN_ARCHIVE,
    MESSAGE_UNKNOWN_VERSION,
    MESSAGE_CANT_MAKE_DIRECTORY,
    MESSAGE_DOT_ENTRY,
    MESSAGE_CANT_CHDIR,
    MESSAGE_TOO_MANY_FILES,  // a warning: nothing failed
    MESSAGE_TOO_MANY_DIRECTORIES,
    MESSAGE_NOT_COPIED,
    MESSAGE_PACKED_BITS,
    MESSAGE_COUNT
};

// The text of each numbered message, with the printf conversions its values fill.
inline constexpr const char* MESSAGE_TEXTS[MESSAGE_COUNT] = {
    "\aCan't allocate %d bytes.\n",
    "\a\nCan't copy a directory!\n",
    "\a\nCan't erase %s!\n",
    "\a\nInsufficient space left on %c: (%dK)\n",
    "\a\nCan't open file \"%s\".\n",
    "\a\nCan't create file \"%s\".\n",
    "\a\nCan't zoom! Too many files in directory.\n",
    "\a\nSorry - not enough memory\n",
    "\a\nCan't reset attributes.\n",
    "\a  Invalid drive.\n",
    "\a\n  Cannot copy to path \"%s\".",
    "\a CRC failed\n",
    "\a\n  File cannot be renamed!",
    "\a\nFile is not an archive.\n",
    "\a\nSorry, I don't know how to deal with this version (%d)\n",
    "\a\nCan't create directory \"%s\".\n",
    "\a\nCan't erase . or ..!\n",
    "\a\nCan't chdir to \"%s\"!\n",
    "\a\nWarning: Too many files in directory (> %d files).\n",
    "\a\nSorry - too many directories (> %d)\n",
    "\a\nFile \"%s\" NOT COPIED\n",
    "\a\nFile packed with %d bits, I can only handle %d\n",
};

// The kind of printf conversion a value may fill: 'i' for %d and %c (an
// integer no wider than int), 's' for %s.
template <typename Value>
consteval char conversion_kind() {
    using bare = std::remove_cv_t<Value>;
    if constexpr (std::is_same_v<bare, const char*> || std::is_same_v<bare, char*>) return 's';
    if constexpr (std::is_integral_v<bare> && sizeof(bare) <= sizeof(int)) return 'i';
    return '?';
}

// Whether the values' kinds fill the text's conversions, one each, in order.
// A number outside the table has no text and takes no value.
consteval bool values_fit(message_number number, std::initializer_list<char> kinds) {
    if (number < 0 || number >= MESSAGE_COUNT) return kinds.size() == 0;
    const char* kind = kinds.begin();
    for (const char* at = MESSAGE_TEXTS[number]; *at != 0; ++at) {
        if (*at != '%') continue;
        const char conversion = *++at;
        if (conversion == '%') continue;
        if (kind == kinds.end()) return false;
        const char wanted = conversion == 's' ? 's' : 'i';
        if (*kind++ != wanted) return false;
    }
    return kind == kinds.end();
}

// A message number whose text the compiler has checked against the values
// given with it, as std::format_string checks a format.
template <typename... Values>
struct checked_message {
    message_number number;
    consteval checked_message(message_number message) : number(message) {
        // Not a constant expression, so a mismatch fails the build here.
        if (!values_fit(message, {conversion_kind<Values>()...}))
            throw "the values do not fit the message's text";
    }
};

// Prints message number (screen_printf) with its values; its recovery follows mode.
void report_checked(error_mode mode, int number, ...);

// Prints a numbered message with its values, then: ERROR_RETURN returns,
// ERROR_ABANDON throws browse_jump, ERROR_FATAL ends the program with exit
// status 1. A number outside the table prints nothing; the mode still acts.
template <typename... Values>
void report_error(error_mode mode, checked_message<std::type_identity_t<Values>...> message,
                  Values... values) {
    report_checked(mode, message.number, values...);
}
// Prints a numbered message as report_error does, then abandons the command:
// browse_jump goes back to the browse loop.
template <typename... Values>
[[noreturn]] void abandon_command(checked_message<std::type_identity_t<Values>...> message,
                                  Values... values) {
    report_checked(ERROR_ABANDON, message.number, values...);
    throw browse_jump{};  // not reached: ERROR_ABANDON throws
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
