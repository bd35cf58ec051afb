// ambpatch: shows and sets the options area and the terminal profile of a built
// ambl or ambrel, in place, so that no hex editor is needed.
//
//   ambpatch FILE                  shows every field
//   ambpatch FILE name=value ...   sets fields; nothing is written unless all are valid
//   ambpatch --help                the usage, on standard output
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The program's own layouts; both headers are standard C++ only.
#include "../src/profiles/profile.h"
#include "../src/state/state.h"

namespace {

// The options area, between its two markers.
constexpr std::string_view OPTION_START{OPTION_START_MARKER, sizeof OPTION_START_MARKER};
constexpr std::string_view OPTION_END{OPTION_END_MARKER, sizeof OPTION_END_MARKER};
constexpr std::size_t OPTION_END_OFFSET = offsetof(options_block, end_marker);
constexpr std::size_t OPTIONS_SIZE = sizeof(options_block);

// The terminal profile: its marker, then fixed fields (string, NUL, filler, NUL last).
constexpr std::string_view PROFILE_START{PROFILE_MARKER, sizeof PROFILE_MARKER};
constexpr std::size_t PROFILE_SIZE = sizeof(terminal_profile);

struct number_field {
    const char* name;
    std::size_t offset;  // from the start marker
    std::size_t size;    // 1 or 2 bytes, little-endian
    long low;
    long high;
};

// view_width and view_lines divide and count in the viewer: zero or less makes no
// sense there. show_timestamps is an on/off flag, which the I command stores as
// 0 or 1.
constexpr number_field NUMBER_FIELDS[] = {
    {"view_width", offsetof(options_block, view_width), sizeof(options_block::view_width), 1,
     32767},
    {"view_lines", offsetof(options_block, view_lines), sizeof(options_block::view_lines), 1,
     32767},
    {"show_timestamps", offsetof(options_block, show_timestamps),
     sizeof(options_block::show_timestamps), 0, 1},
};

struct string_field {
    const char* name;
    std::size_t offset;  // from the profile marker
    std::size_t size;    // the whole field, the last byte always NUL
};

// Element 1 of a pair lies one element on from element 0.
constexpr std::size_t PAIR_ELEMENT = sizeof(terminal_profile::reverse_on[0]);
static_assert(sizeof(terminal_profile::reverse_off[0]) == PAIR_ELEMENT);

constexpr string_field BANNER_FIELD = {"banner", offsetof(terminal_profile, banner_format),
                                       sizeof(terminal_profile::banner_format)};

constexpr string_field STRING_FIELDS[] = {
    {"reverse_on", offsetof(terminal_profile, reverse_on), PAIR_ELEMENT},
    {"reverse_on_concurrent", offsetof(terminal_profile, reverse_on) + PAIR_ELEMENT, PAIR_ELEMENT},
    {"reverse_off", offsetof(terminal_profile, reverse_off), PAIR_ELEMENT},
    {"reverse_off_concurrent", offsetof(terminal_profile, reverse_off) + PAIR_ELEMENT,
     PAIR_ELEMENT},
    {"clear_screen", offsetof(terminal_profile, clear_plain),
     sizeof(terminal_profile::clear_plain)},
    {"clear_screen_concurrent", offsetof(terminal_profile, clear_concurrent),
     sizeof(terminal_profile::clear_concurrent)},
    BANNER_FIELD,
};

using image = std::vector<char>;

std::vector<std::size_t> find_all(const image& file, std::string_view marker) {
    std::vector<std::size_t> found;
    std::string_view all(file.data(), file.size());
    for (std::size_t pos = all.find(marker); pos != std::string_view::npos;
         pos = all.find(marker, pos + 1))
        found.push_back(pos);
    return found;
}

// Every options block: the start marker with the end marker where the layout puts it.
std::vector<std::size_t> find_options(const image& file) {
    std::vector<std::size_t> blocks;
    for (std::size_t pos : find_all(file, OPTION_START)) {
        if (pos + OPTIONS_SIZE > file.size()) continue;  // the block must fit
        if (std::string_view(file.data() + pos + OPTION_END_OFFSET, OPTION_END.size()) ==
            OPTION_END)
            blocks.push_back(pos);
    }
    return blocks;
}

bool valid_banner(const std::string& text);
std::string read_string(const image& file, std::size_t at, const string_field& field);

// Every profile block: the marker, followed by fields that end in NUL.
std::vector<std::size_t> find_profiles(const image& file) {
    std::vector<std::size_t> blocks;
    for (std::size_t pos : find_all(file, PROFILE_START)) {
        if (pos + PROFILE_SIZE > file.size()) continue;
        bool fields_end_in_nul = true;
        for (const auto& field : STRING_FIELDS)
            if (file[pos + field.offset + field.size - 1] != 0) fields_end_in_nul = false;
        // Copies of the marker text elsewhere in the image carry no banner format.
        if (fields_end_in_nul && valid_banner(read_string(file, pos, BANNER_FIELD)))
            blocks.push_back(pos);
    }
    return blocks;
}

long read_number(const image& file, std::size_t at, const number_field& field) {
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint8_t>(file[at + field.offset + i]);
    };
    if (field.size == 1) return byte(0);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(byte(0) | (byte(1) << 8)));
}

std::string read_string(const image& file, std::size_t at, const string_field& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size && file[at + field.offset + i] != 0; ++i)
        text += file[at + field.offset + i];
    return text;
}

// The text in the escape notation the tool accepts.
std::string shown(const std::string& text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == 0x1b) {
            out += "\\e";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// \e, \n, \r, \t, \\ and \xHH; nullopt (with a reason) for anything else.
std::optional<std::string> unescape(std::string_view value, std::string& error) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i >= value.size()) {
            error = "a backslash ends the value";
            return std::nullopt;
        }
        switch (value[i]) {
            case 'e':
                out += '\x1b';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x': {
                int high = i + 1 < value.size() ? hex_digit(value[i + 1]) : -1;
                int low = i + 2 < value.size() ? hex_digit(value[i + 2]) : -1;
                if (high < 0 || low < 0) {
                    error = "\\x needs two hex digits";
                    return std::nullopt;
                }
                out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                error = std::string("unknown escape \\") + value[i];
                return std::nullopt;
        }
    }
    if (out.find('\0') != std::string::npos) {
        error = "a NUL would end the string early";
        return std::nullopt;
    }
    return out;
}

// The banner is a format with the version text as its one argument: exactly one
// %s and no other conversion (%% aside), so a patched file cannot make the
// program read arguments it was never given.
bool valid_banner(const std::string& text) {
    int strings = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 1 >= text.size()) return false;
        char next = text[++i];
        if (next == 's')
            ++strings;
        else if (next != '%')
            return false;
    }
    return strings == 1;
}

std::optional<long> parse_number(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    long value = 0;
    std::size_t i = 0;
    bool negative = text[0] == '-';
    if (negative) i = 1;
    if (i >= text.size()) return std::nullopt;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

struct change {
    bool in_profile;
    std::size_t offset;  // within its block
    std::string bytes;   // exactly the field's bytes
};

// One name=value turned into the bytes of its field; false with a message on refusal.
bool plan_change(const std::string& argument, std::vector<change>& changes) {
    std::size_t equals = argument.find('=');
    if (equals == std::string::npos) {
        std::cerr << "ambpatch: " << argument << ": expected name=value\n";
        return false;
    }
    std::string name = argument.substr(0, equals);
    std::string value = argument.substr(equals + 1);
    for (const auto& field : NUMBER_FIELDS) {
        if (name != field.name) continue;
        auto number = parse_number(value);
        if (!number || *number < field.low || *number > field.high) {
            std::cerr << "ambpatch: " << name << ": " << value << " is not a number from "
                      << field.low << " to " << field.high << "\n";
            return false;
        }
        std::string bytes(field.size, '\0');
        auto bits = static_cast<std::uint16_t>(*number);
        bytes[0] = static_cast<char>(bits & 0xFF);
        if (field.size == 2) bytes[1] = static_cast<char>(bits >> 8);
        changes.push_back({false, field.offset, bytes});
        return true;
    }
    for (const auto& field : STRING_FIELDS) {
        if (name != field.name) continue;
        std::string error;
        auto text = unescape(value, error);
        if (!text) {
            std::cerr << "ambpatch: " << name << ": " << error << "\n";
            return false;
        }
        if (text->size() > field.size - 1) {
            std::cerr << "ambpatch: " << name << ": " << text->size()
                      << " characters do not fit; the field holds " << field.size - 1 << "\n";
            return false;
        }
        if (name == BANNER_FIELD.name && !valid_banner(*text)) {
            std::cerr << "ambpatch: banner: needs exactly one %s and no other conversion\n";
            return false;
        }
        // The string, a NUL, blank filler, and a NUL as last byte, as the program is built.
        std::string bytes(field.size, ' ');
        bytes.replace(0, text->size(), *text);
        bytes[text->size()] = '\0';
        bytes[field.size - 1] = '\0';
        changes.push_back({true, field.offset, bytes});
        return true;
    }
    std::cerr << "ambpatch: unknown field " << name << "\n";
    return false;
}

void show(const image& file, std::size_t options_at, std::size_t profile_at) {
    for (const auto& field : NUMBER_FIELDS)
        std::cout << field.name << "=" << read_number(file, options_at, field) << "\n";
    for (const auto& field : STRING_FIELDS)
        std::cout << field.name << "=\"" << shown(read_string(file, profile_at, field)) << "\"\n";
}

void usage(std::ostream& out) {
    out << "usage: ambpatch FILE [name=value ...]\n"
           "numbers: view_width, view_lines (1-32767), show_timestamps (0 or 1)\n"
           "strings (escapes \\e \\n \\r \\t \\\\ \\xHH): reverse_on, reverse_off, clear_screen,\n"
           "  reverse_on_concurrent, reverse_off_concurrent (10 characters each),\n"
           "  clear_screen_concurrent (11), banner (31, one %s)\n"
           "see ambpatch(1)\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(std::cerr);
        return 2;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        usage(std::cout);
        std::cout.flush();
        return std::cout ? 0 : 2;
    }
    const std::string path = argv[1];
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "ambpatch: cannot read " << path << "\n";
        return 2;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0) {
        std::cerr << "ambpatch: cannot read " << path << "\n";
        return 2;
    }
    image file(static_cast<std::size_t>(size));
    in.read(file.data(), size);
    if (!in) {
        std::cerr << "ambpatch: cannot read " << path << "\n";
        return 2;
    }
    in.close();

    auto options_blocks = find_options(file);
    auto profile_blocks = find_profiles(file);
    if (options_blocks.empty() || profile_blocks.empty()) {
        std::cerr << "ambpatch: " << path << " holds no options area and terminal profile\n";
        return 1;
    }
    if (options_blocks.size() > 1 || profile_blocks.size() > 1) {
        std::cerr << "ambpatch: " << path << " holds more than one options area or profile\n";
        return 1;
    }
    if (argc == 2) {
        show(file, options_blocks[0], profile_blocks[0]);
        return 0;
    }

    std::vector<change> changes;
    for (int i = 2; i < argc; ++i)
        if (!plan_change(argv[i], changes)) return 1;  // the file is left as it was

    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) {
        std::cerr << "ambpatch: cannot write " << path << "\n";
        return 2;
    }
    for (const auto& c : changes) {
        std::size_t at = (c.in_profile ? profile_blocks[0] : options_blocks[0]) + c.offset;
        out.seekp(static_cast<std::streamoff>(at));
        out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    out.flush();
    if (!out) {
        std::cerr << "ambpatch: writing " << path << " failed\n";
        return 2;
    }
    return 0;
}
