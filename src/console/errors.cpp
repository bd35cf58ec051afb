// The numbered error messages, their recovery modes, and the heap helpers.
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "dos/dos.h"

namespace {

bool failure_shown = false;

}  // namespace

void report_checked(error_mode mode, int number, ...) {
    // A number outside the table prints nothing; the mode still acts.
    if (number >= 0 && number < MESSAGE_COUNT) {
        va_list values;
        va_start(values, number);
        screen_vprintf(MESSAGE_TEXTS[number], values);
        va_end(values);
        if (number != MESSAGE_TOO_MANY_FILES) failure_shown = true;
    }
    if (mode == ERROR_ABANDON) throw browse_jump{};
    if (mode == ERROR_FATAL) dos_terminate(1);
}

bool failure_reported() {
    return failure_shown;
}

bool report_missing_drive(const char* text, bool letter_alone) {
    if (text == nullptr || text[0] == 0) return false;
    if (!letter_alone && text[1] != ':') return false;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (letter < 'A' || letter > 'Z') return false;
    // 47h answers for a drive that exists, and for no other.
    char dir[80];
    if (dos_get_current_dir(letter - 'A' + 1, dir) == 0) return false;
    report_error(ERROR_RETURN, MESSAGE_INVALID_DRIVE);
    return true;
}

void* malloc_or_error(unsigned size) {
    // malloc(0) may answer nullptr; a one-byte block keeps the promise.
    void* block = std::malloc(size > 0 ? size : 1);
    if (block == nullptr) report_error(ERROR_FATAL, MESSAGE_CANT_ALLOCATE, size);
    return block;
}

char* save_string(const char* text) {
    std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(malloc_or_error(static_cast<unsigned>(length + 1)));
    std::memcpy(copy, text, length + 1);
    return copy;
}
