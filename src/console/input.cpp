// Keyboard input: the line editor, prompts, the abort check and single-key answers.
#include <cstring>

#include "console/console.h"
#include "dos/dos.h"

namespace {

constexpr int CTRL_C = 0x03;
constexpr int BACKSPACE = 0x08;
constexpr int LINE_FEED = 0x0A;
constexpr int CARRIAGE_RETURN = 0x0D;
constexpr int CTRL_Z = 0x1A;
constexpr int ESCAPE = 0x1B;
constexpr int EXTENDED_KEY = 0;

}  // namespace

bool is_abort_key(int key) {
    // The terminator of abort_keys is no key.
    return key > 0 && key < 256 && std::memchr(abort_keys, key, sizeof abort_keys - 1) != nullptr;
}

char* get_line(char* buffer) {
    int count = 0;
    while (count < LINE_SIZE - 1) {
        const int key = read_key();
        if (key == EXTENDED_KEY) continue;
        if (key == CTRL_C || key == CTRL_Z || key == ESCAPE) {
            count = 0;
            break;
        }
        if (key == LINE_FEED || key == CARRIAGE_RETURN) break;
        if (key == BACKSPACE) {
            if (count > 0) {
                --count;
                screen_printf("\b \b");
            }
            continue;
        }
        // Stored as typed; a code that is no character of its own on the terminal
        // is echoed as one column, so the screen and Backspace stay in step.
        buffer[count++] = static_cast<char>(key);
        const auto code = static_cast<unsigned char>(key);
        dos_put_char(is_control_code(code) || code >= 0x80 ? CONTROL_STAND_IN
                                                           : static_cast<char>(key));
    }
    screen_newline();
    buffer[count] = 0;
    return buffer;
}

int prompt_line(char* buffer) {
    return get_line(buffer)[0] == 0 ? 1 : 0;
}

namespace {

constexpr int CTRL_S = 0x13;

// 1, with the message, when a key polled is an abort key.
int aborted_by(int key) {
    if (!is_abort_key(key)) return 0;
    screen_printf("\n\a--Aborted--\n");
    return 1;
}

}  // namespace

int check_abort() {
    return aborted_by(poll_key());
}

int check_abort_or_hold() {
    const int key = poll_key();
    if (key == CTRL_S) read_key();  // held until any key, which goes on
    return aborted_by(key);
}

int read_key() {
    const int key = dos_read_key();
    if (key == EXTENDED_KEY) dos_read_key();  // its scan code
    return key;
}

int poll_key() {
    const int key = dos_poll_key();
    if (key == EXTENDED_KEY) dos_poll_key();  // its scan code
    return key;
}

int read_answer() {
    const int key = dos_read_key_echo();
    if (key == EXTENDED_KEY) dos_read_key();  // its scan code
    return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
}
