// Console output: the 100-byte output buffer, highlighting by bit 7, and the
// terminal-profile strings read from the program image at run time.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "dos/dos.h"
#include "profiles/profile.h"
#include "state/state.h"

namespace {

constexpr int OUTPUT_SIZE = 100;
constexpr unsigned char HIGHLIGHT = 0x80;

char output_buffer[OUTPUT_SIZE];
int output_position = 0;
bool profile_output = false;  // a profile text is being printed: its controls pass

// Whether a 7-bit character may reach the terminal from outside text: the
// editing controls do, any other would change the terminal's state.
bool shown_as_is(unsigned char low) {
    if (low == '\a' || low == '\b' || low == '\t' || low == '\n' || low == '\r') return true;
    return low >= 0x20 && low != 0x7F;
}

// Writes what the buffer holds to handle 1 in one write and empties it.
void screen_flush() {
    if (output_position > 0) dos_write(STDOUT_HANDLE, output_buffer, output_position);
    output_position = 0;
}

// Stores one byte as it is, flushing a full buffer first.
void screen_store(char c) {
    if (output_position >= OUTPUT_SIZE) screen_flush();
    output_buffer[output_position++] = c;
}

// A reverse string goes out byte for byte: a patched string holding a byte with
// bit 7 set (an 8-bit control, say) must not be highlighted in turn, which
// would recurse without end.
void screen_puts_raw(const char* text) {
    for (; *text != 0; ++text) screen_store(*text);
}

// Stores one character; a character with bit 7 set goes out between the
// reverse strings, each highlighted character wrapped on its own. A highlighted
// control code is shown as the stand-in: a typed byte such as 9Bh would
// otherwise put its low seven bits, a raw ESC, on the screen.
void screen_putc(char c) {
    auto byte = static_cast<unsigned char>(c);
    const auto low = static_cast<unsigned char>(byte & ~HIGHLIGHT);
    if (byte & HIGHLIGHT) {
        screen_puts_raw(reverse_on_text().text);
        screen_store(is_control_code(low) ? CONTROL_STAND_IN : static_cast<char>(low));
        screen_puts_raw(reverse_off_text().text);
        return;
    }
    screen_store(profile_output || shown_as_is(low) ? c : CONTROL_STAND_IN);
}

int selected() {
    return under_concurrent ? 1 : 0;
}

}  // namespace

profile_text read_profile_field(const char* field, std::size_t size) {
    // Through a volatile pointer: the bytes are those of the (possibly patched)
    // file, never a copy the compiler folded in from the initialiser.
    const volatile char* source = field;
    profile_text result{};
    std::size_t limit = size < sizeof result.text ? size : sizeof result.text - 1;
    for (std::size_t i = 0; i < limit; ++i) {
        char c = source[i];
        if (c == 0) break;
        result.text[i] = c;
    }
    return result;
}

profile_text reverse_on_text() {
    return read_profile_field(profile.reverse_on[selected()], sizeof profile.reverse_on[0]);
}

profile_text reverse_off_text() {
    return read_profile_field(profile.reverse_off[selected()], sizeof profile.reverse_off[0]);
}

profile_text clear_text() {
    if (selected())
        return read_profile_field(profile.clear_concurrent, sizeof profile.clear_concurrent);
    return read_profile_field(profile.clear_plain, sizeof profile.clear_plain);
}

profile_text banner_text() {
    return read_profile_field(profile.banner_format, sizeof profile.banner_format);
}

void screen_vprintf(const char* format, va_list values) {
    va_list measure;
    va_copy(measure, values);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0) {
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, values);
        // By count, not up to a NUL: "%c" with 0 produces a character too.
        for (int i = 0; i < length; ++i) screen_putc(text[static_cast<std::size_t>(i)]);
    }
    screen_flush();
}

void screen_printf(const char* format, ...) {
    va_list values;
    va_start(values, format);
    screen_vprintf(format, values);
    va_end(values);
}

void visible_text(const char* text, char* out, std::size_t size) {
    if (size == 0) return;
    std::size_t i = 0;
    for (; text[i] != 0 && i + 1 < size; ++i) {
        // screen_printf shows a byte with bit 7 set as its low seven bits.
        const unsigned low = static_cast<unsigned char>(text[i]) & 0x7F;
        out[i] = is_control_code(static_cast<unsigned char>(low)) ? CONTROL_STAND_IN : text[i];
    }
    out[i] = 0;
}

void screen_newline() {
    screen_printf("\n");
}

void profile_printf(const char* format, ...) {
    va_list values;
    va_start(values, format);
    profile_output = true;
    screen_vprintf(format, values);
    profile_output = false;
    va_end(values);
}

void clear_screen() {
    profile_printf("%s", clear_text().text);
}
