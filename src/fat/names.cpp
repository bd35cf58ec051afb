// 8.3 names as directory entries store them.
#include <cstring>

#include "fat/fat_internal.h"

// Turns typed names into the padded, upper-case 11 bytes of a directory entry and back, and
// compares the two. fat_pack_name splits the text at its first dot and lets pack_part fill each
// side, with fat_name_char judging the characters. Patterns are packed the same way, so matching
// goes byte by byte.
bool fat_name_char(std::uint8_t c) {
    if (c < 0x20 || c == 0x7F) return false;
    // strchr would also find a zero byte, at the list's terminator, but the test above has already
    // refused it.
    return std::strchr(" \"*+,./:;<=>?[\\]|", c) == nullptr;
}

namespace {

// Fills one part of a padded name; false for a character no name may hold.
bool pack_part(std::string_view part, bool wildcards, std::uint8_t* out, std::size_t width) {
    std::size_t at = 0;
    for (const char ch : part) {
        if (at == width) break;  // DOS cuts a long part
        auto c = static_cast<std::uint8_t>(ch);
        if (c == '*' && wildcards) {
            while (at < width) out[at++] = '?';
            break;
        }
        if (c == '?' && wildcards) {
            out[at++] = c;
            continue;
        }
        if (!fat_name_char(c)) return false;
        if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
        out[at++] = c;
    }
    return true;
}

}  // namespace

bool fat_pack_name(std::string_view text, bool wildcards, fat_name& out) {
    out.fill(' ');
    if (text == "." || text == "..") {
        for (std::size_t i = 0; i < text.size(); ++i) out[i] = '.';
        return true;
    }
    // "a.tar.gz" gives base "A" and extension "TAR"; ".gz" has an empty base and is refused.
    const std::size_t dot = text.find('.');
    const std::string_view base = text.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? "" : text.substr(dot + 1);
    extension = extension.substr(0, extension.find('.'));  // anything after a second dot is dropped
    if (base.empty()) return false;
    if (!pack_part(base, wildcards, out.data(), 8) ||
        !pack_part(extension, wildcards, out.data() + 8, 3))
        return false;
    // A stored E5h would mark the entry deleted; fat_unpack_name reverses this.
    if (out[0] == ENTRY_DELETED) out[0] = ENTRY_KANJI_E5;
    return true;
}

std::string fat_unpack_name(const std::uint8_t* stored) {
    std::string name;
    for (int i = 0; i < 8 && stored[i] != ' '; ++i)
        name +=
            static_cast<char>(i == 0 && stored[0] == ENTRY_KANJI_E5 ? ENTRY_DELETED : stored[i]);
    if (stored[8] != ' ') {
        name += '.';
        for (int i = 8; i < 11 && stored[i] != ' '; ++i) name += static_cast<char>(stored[i]);
    }
    return name;
}

bool fat_name_matches(const std::uint8_t* stored, const fat_name& pattern) {
    for (int i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != stored[i]) return false;
    return true;
}

std::uint8_t fat_long_name_checksum(const std::uint8_t* stored) {
    // Each step rotates the sum right by one bit and adds a byte, modulo 256: 01h becomes 80h, and
    // adding 41h gives C1h.
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + stored[i]);
    return sum;
}
