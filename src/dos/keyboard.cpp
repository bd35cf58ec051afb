// Decoder from terminal key bytes to DOS key codes.
#include "dos/keyboard.h"

#include <array>

namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t DEL = 0x7F;
constexpr std::uint8_t BACKSPACE = 0x08;

// The keys a sequence can name; each has PC scan codes plain, with Shift, Ctrl and Alt.
enum key_name : int {
    KEY_UP,
    KEY_DOWN,
    KEY_RIGHT,
    KEY_LEFT,
    KEY_HOME,
    KEY_END,
    KEY_INSERT,
    KEY_DELETE,
    KEY_PAGE_UP,
    KEY_PAGE_DOWN,
    KEY_CENTER,
    KEY_BACK_TAB,
    KEY_F1,
    KEY_F2,
    KEY_F3,
    KEY_F4,
    KEY_F5,
    KEY_F6,
    KEY_F7,
    KEY_F8,
    KEY_F9,
    KEY_F10,
    KEY_F11,
    KEY_F12,
    KEY_COUNT,
    KEY_NONE = -1,
};

struct scan_codes {
    std::uint8_t plain, shift, ctrl, alt;
};

// IBM PC keyboard scan codes of the extended keys.
constexpr std::array<scan_codes, KEY_COUNT> SCAN_CODES = {{
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x52, 0x52, 0x92, 0xA2},  // Insert
    {0x53, 0x53, 0x93, 0xA3},  // Delete
    {0x49, 0x49, 0x84, 0x99},  // Page Up
    {0x51, 0x51, 0x76, 0xA1},  // Page Down
    {0x4C, 0x4C, 0x8F, 0x4C},  // keypad 5
    {0x0F, 0x0F, 0x0F, 0x0F},  // Shift-Tab
    {0x3B, 0x54, 0x5E, 0x68},  // F1
    {0x3C, 0x55, 0x5F, 0x69},  // F2
    {0x3D, 0x56, 0x60, 0x6A},  // F3
    {0x3E, 0x57, 0x61, 0x6B},  // F4
    {0x3F, 0x58, 0x62, 0x6C},  // F5
    {0x40, 0x59, 0x63, 0x6D},  // F6
    {0x41, 0x5A, 0x64, 0x6E},  // F7
    {0x42, 0x5B, 0x65, 0x6F},  // F8
    {0x43, 0x5C, 0x66, 0x70},  // F9
    {0x44, 0x5D, 0x67, 0x71},  // F10
    {0x85, 0x87, 0x89, 0x8B},  // F11
    {0x86, 0x88, 0x8A, 0x8C},  // F12
}};

struct key_by_code {
    int code;
    key_name key;
};

// The final bytes after "ESC [" or "ESC O" that name a key.
constexpr key_by_code KEYS_BY_FINAL[] = {
    {'A', KEY_UP},  {'B', KEY_DOWN},   {'C', KEY_RIGHT},  {'D', KEY_LEFT},     {'H', KEY_HOME},
    {'F', KEY_END}, {'E', KEY_CENTER}, {'G', KEY_CENTER}, {'Z', KEY_BACK_TAB}, {'P', KEY_F1},
    {'Q', KEY_F2},  {'R', KEY_F3},     {'S', KEY_F4},
};

// The numbers of VT220 "ESC [ n ~" keys (7 and 8 are rxvt's Home and End).
constexpr key_by_code KEYS_BY_NUMBER[] = {
    {1, KEY_HOME},      {2, KEY_INSERT}, {3, KEY_DELETE}, {4, KEY_END},  {5, KEY_PAGE_UP},
    {6, KEY_PAGE_DOWN}, {7, KEY_HOME},   {8, KEY_END},    {11, KEY_F1},  {12, KEY_F2},
    {13, KEY_F3},       {14, KEY_F4},    {15, KEY_F5},    {17, KEY_F6},  {18, KEY_F7},
    {19, KEY_F8},       {20, KEY_F9},    {21, KEY_F10},   {23, KEY_F11}, {24, KEY_F12},
};

template <std::size_t N>
key_name look_up(const key_by_code (&table)[N], long code) {
    for (const key_by_code& entry : table)
        if (entry.code == code) return entry.key;
    return KEY_NONE;
}

key_name key_of_final(std::uint8_t final_byte) {
    return look_up(KEYS_BY_FINAL, final_byte);
}
key_name key_of_number(long number) {
    return look_up(KEYS_BY_NUMBER, number);
}

// xterm modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
enum modifier : int { MOD_NONE, MOD_SHIFT, MOD_CTRL, MOD_ALT };

modifier modifier_of(long parameter) {
    if (parameter <= 1) return MOD_NONE;
    const long bits = parameter - 1;
    if (bits & 4) return MOD_CTRL;
    if (bits & (2 | 8)) return MOD_ALT;
    if (bits & 1) return MOD_SHIFT;
    return MOD_NONE;
}

key_codes extended_key(key_name key, modifier mod) {
    key_codes out;
    if (key == KEY_NONE) return out;  // not a key we know: dropped
    const scan_codes& codes = SCAN_CODES[static_cast<std::size_t>(key)];
    const std::uint8_t scan = mod == MOD_SHIFT  ? codes.shift
                              : mod == MOD_CTRL ? codes.ctrl
                              : mod == MOD_ALT  ? codes.alt
                                                : codes.plain;
    out.code[0] = 0;
    out.code[1] = scan;
    out.count = 2;
    out.extended = true;
    return out;
}

key_codes plain_key(std::uint8_t code) {
    key_codes out;
    out.code[0] = code;
    out.count = 1;
    return out;
}

// Parameters of a sequence body: up to two decimal numbers separated by ';'
// (missing ones are 0). False for any other form (private markers, sub-
// parameters, intermediates, more numbers), which no key we know uses.
bool parse_parameters(const key_decoder& decoder, long& first, long& second) {
    first = 0;
    second = 0;
    int index = 0;
    for (std::size_t i = 0; i < decoder.body_length; ++i) {
        const std::uint8_t byte = decoder.body[i];
        if (byte == ';') {
            if (++index > 1) return false;
        } else if (byte >= '0' && byte <= '9') {
            long& value = index == 0 ? first : second;
            if (value > 9999) return false;  // no key number is that long
            value = value * 10 + (byte - '0');
        } else {
            return false;
        }
    }
    return true;
}

key_codes finish_csi(const key_decoder& decoder, std::uint8_t final_byte) {
    long first = 0;
    long second = 0;
    if (decoder.overflow || !parse_parameters(decoder, first, second)) return {};
    switch (final_byte) {
        case '~':
            return extended_key(key_of_number(first), modifier_of(second));
        // rxvt marks modified VT220 keys by the final byte instead.
        case '$':
            return second == 0 ? extended_key(key_of_number(first), MOD_SHIFT) : key_codes{};
        case '^':
        case '@':
            return second == 0 ? extended_key(key_of_number(first), MOD_CTRL) : key_codes{};
        case 'a':
        case 'b':
        case 'c':
        case 'd':  // rxvt Shift+arrows
            return decoder.body_length == 0
                       ? extended_key(key_of_final(final_byte - 0x20), MOD_SHIFT)
                       : key_codes{};
        default:
            // "ESC [ A" or "ESC [ 1 ; 5 A": the key in the final byte, a modifier second.
            if (first > 1) return {};
            return extended_key(key_of_final(final_byte), modifier_of(second));
    }
}

key_codes finish_ss3(const key_decoder& decoder, std::uint8_t final_byte) {
    long first = 0;
    long second = 0;
    if (decoder.overflow || !parse_parameters(decoder, first, second)) return {};
    if (final_byte >= 'a' && final_byte <= 'd')  // rxvt Ctrl+arrows
        return decoder.body_length == 0 ? extended_key(key_of_final(final_byte - 0x20), MOD_CTRL)
                                        : key_codes{};
    // Some terminals put a bare modifier between "ESC O" and the key.
    const long mod = second != 0 ? second : first;
    return extended_key(key_of_final(final_byte), modifier_of(mod));
}

void start_sequence(key_decoder& decoder, key_state state) {
    decoder.state = state;
    decoder.body_length = 0;
    decoder.overflow = false;
}

void keep_body_byte(key_decoder& decoder, std::uint8_t byte) {
    if (decoder.body_length < KEY_SEQUENCE_MAX)  // bound of body[]
        decoder.body[decoder.body_length++] = byte;
    else
        decoder.overflow = true;
}

// Continuation bytes that follow a UTF-8 lead byte; 0 for a byte that starts
// no multi-byte character.
int utf8_continuations(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return 0;
}

key_codes decode_ground(key_decoder& decoder, std::uint8_t byte) {
    if (byte == ESC) {
        start_sequence(decoder, key_state::escape);
        return {};
    }
    // A character typed as UTF-8 is one key that a DOS keyboard does not have:
    // dropped whole, like an unknown extended key, so that no half of it
    // reaches a name. A byte that starts no such character (an 8-bit
    // terminal's) is a key of its own.
    if (const int continuations = utf8_continuations(byte); continuations > 0) {
        decoder.state = key_state::utf8;
        decoder.utf8_left = continuations;
        return {};
    }
    if (byte == DEL || (decoder.erase_char != 0 && byte == decoder.erase_char))
        return plain_key(BACKSPACE);
    // Ctrl-@ (or Ctrl-Space) sends NUL; a PC keyboard gives it as extended key 3.
    if (byte == 0) {
        key_codes out;
        out.code[1] = 3;
        out.count = 2;
        out.extended = true;
        return out;
    }
    return plain_key(byte);
}

}  // namespace

void reset_key_decoder(key_decoder& decoder, int erase_char) {
    decoder = key_decoder{};
    decoder.erase_char = static_cast<std::uint8_t>(erase_char & 0xFF);
}

key_codes decode_key_byte(key_decoder& decoder, std::uint8_t byte) {
    switch (decoder.state) {
        case key_state::ground:
            return decode_ground(decoder, byte);

        case key_state::escape:
            if (byte == '[') {
                start_sequence(decoder, key_state::csi);
                return {};
            }
            if (byte == 'O') {
                start_sequence(decoder, key_state::ss3);
                return {};
            }
            if (byte == ESC) {
                // Escape pressed twice: the first is a key, the second may start a sequence.
                start_sequence(decoder, key_state::escape);
                return plain_key(ESC);
            }
            // ESC and one more character is an Alt combination: no DOS key, dropped
            // whole (the rest of a UTF-8 character too).
            decoder.state = key_state::ground;
            if (utf8_continuations(byte) > 0) decode_ground(decoder, byte);
            return {};

        case key_state::csi:
            if (byte == '[' && decoder.body_length == 0) {
                decoder.state = key_state::linux_fkey;
                return {};
            }
            [[fallthrough]];
        case key_state::ss3:
            if (byte >= 0x20 && byte <= 0x3F) {
                keep_body_byte(decoder, byte);
                return {};
            }
            if (byte >= 0x40 && byte <= 0x7E) {
                const bool csi = decoder.state == key_state::csi;
                decoder.state = key_state::ground;
                return csi ? finish_csi(decoder, byte) : finish_ss3(decoder, byte);
            }
            // A control or 8-bit byte cannot be part of a sequence: the sequence
            // so far is dropped and the byte counts on its own.
            decoder.state = key_state::ground;
            return decode_ground(decoder, byte);

        case key_state::utf8:
            if (byte >= 0x80 && byte <= 0xBF) {
                if (--decoder.utf8_left == 0) decoder.state = key_state::ground;
                return {};
            }
            // Cut short: what came of the character is dropped, the byte counts on its own.
            decoder.state = key_state::ground;
            return decode_ground(decoder, byte);

        case key_state::linux_fkey:
            decoder.state = key_state::ground;
            if (byte >= 'A' && byte <= 'E')
                return extended_key(static_cast<key_name>(KEY_F1 + (byte - 'A')), MOD_NONE);
            if (byte >= 0x20 && byte <= 0x7E) return {};
            return decode_ground(decoder, byte);
    }
    return {};
}

key_codes decode_key_timeout(key_decoder& decoder) {
    const bool lone_escape = decoder.state == key_state::escape;
    decoder.state = key_state::ground;
    return lone_escape ? plain_key(ESC) : key_codes{};
}

bool key_sequence_pending(const key_decoder& decoder) {
    return decoder.state != key_state::ground;
}

std::vector<int> decode_keys(std::string_view bytes, int erase_char) {
    key_decoder decoder;
    reset_key_decoder(decoder, erase_char);
    std::vector<int> keys;
    auto append = [&keys](const key_codes& codes) {
        for (int i = 0; i < codes.count; ++i) keys.push_back(codes.code[i]);
    };
    for (char byte : bytes) append(decode_key_byte(decoder, static_cast<std::uint8_t>(byte)));
    append(decode_key_timeout(decoder));
    return keys;
}
