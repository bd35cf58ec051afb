#pragma once
// Internal to the host layer: turns the bytes a terminal sends into the key
// codes a DOS keyboard delivers. Pure (no I/O, no clock): the caller feeds the
// bytes as they arrive and reports when none came within ESCAPE_DELAY_MS.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// How long a lone ESC waits for the rest of a sequence before it counts as the
// Escape key (vim's default 'ttimeoutlen').
constexpr int ESCAPE_DELAY_MS = 100;

// Longest sequence body kept for decoding; longer ones are dropped whole.
constexpr std::size_t KEY_SEQUENCE_MAX = 16;

enum class key_state : std::uint8_t {
    ground,      // no sequence under way
    escape,      // ESC seen
    csi,         // ESC [
    linux_fkey,  // ESC [ [ (Linux console F1-F5)
    ss3,         // ESC O
    utf8,        // inside a multi-byte UTF-8 character
};

struct key_decoder {
    std::uint8_t erase_char = 0x7F;  // the terminal's erase character
    key_state state = key_state::ground;
    std::uint8_t body[KEY_SEQUENCE_MAX] = {};  // parameter and intermediate bytes
    std::size_t body_length = 0;
    bool overflow = false;  // body longer than KEY_SEQUENCE_MAX: drop at the end
    int utf8_left = 0;      // continuation bytes still due in the utf8 state
};

// What one step delivers: up to two DOS key codes. An extended key is the code
// 0 followed by a scan code; extended says so.
struct key_codes {
    std::uint8_t code[2] = {};
    int count = 0;
    bool extended = false;
};

// Starts afresh with the terminal's erase character (0 when it has none).
void reset_key_decoder(key_decoder& decoder, int erase_char);
// Feeds one byte from the terminal; returns the keys it completes.
key_codes decode_key_byte(key_decoder& decoder, std::uint8_t byte);
// No further byte came within ESCAPE_DELAY_MS: a lone ESC becomes the Escape
// key, an unfinished sequence (or UTF-8 character) is dropped.
key_codes decode_key_timeout(key_decoder& decoder);
// Whether a sequence is under way (a timeout is then due after the delay).
bool key_sequence_pending(const key_decoder& decoder);

// One-call form for tests and fuzzing: decodes all bytes as one burst, then a
// timeout, and returns the DOS key codes in order.
std::vector<int> decode_keys(std::string_view bytes, int erase_char = 0x7F);
