#pragma once
// Internal to the FAT volume code: byte order, names and the records the
// directory functions pass between them. Not for use outside src/fat/ (tests may).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fat/fat.h"

using fat_name = std::array<std::uint8_t, 11>;  // padded 8.3 name as an entry stores it

inline std::uint16_t get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void put16(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void put32(std::uint8_t* p, std::uint32_t value) {
    put16(p, value);
    put16(p + 2, value >> 16);
}

// Directory entry fields.
constexpr int ENTRY_ATTRIBUTES = 11;
constexpr int ENTRY_CLUSTER_HIGH = 20;
constexpr int ENTRY_TIME = 22;
constexpr int ENTRY_DATE = 24;
constexpr int ENTRY_CLUSTER_LOW = 26;
constexpr int ENTRY_SIZE = 28;
constexpr std::uint8_t ENTRY_DELETED = 0xE5;
constexpr std::uint8_t ENTRY_END = 0x00;
constexpr std::uint8_t ENTRY_KANJI_E5 = 0x05;  // a first byte of 05h stands for E5h
constexpr int LONG_NAME_LAST = 0x40;           // ordinal flag of the first stored long-name entry
constexpr int LONG_NAME_CHECKSUM = 13;
// A DOS directory never holds more entries: a chain that goes on loops.
constexpr std::uint32_t MAX_DIRECTORY_ENTRIES = 65536;

// Whether c may stand in an 8.3 name component as stored.
bool fat_name_char(std::uint8_t c);
// The padded form of one typed component ("read.me" -> "READ    ME "), base cut
// to 8 and extension to 3 as DOS cuts them; '*' fills its part with '?'.
// False when it has no base or holds a character no name may hold (wildcards
// only when allowed). "." and ".." come back as their entries' names.
bool fat_pack_name(std::string_view text, bool wildcards, fat_name& out);
// The name as listed ("READ.ME"), 05h shown as E5h.
std::string fat_unpack_name(const std::uint8_t* stored);
// Whether a stored name matches a pattern of fat_pack_name ('?' matches any byte).
bool fat_name_matches(const std::uint8_t* stored, const fat_name& pattern);
// The checksum a long-name entry keeps of the 8.3 entry it belongs to.
std::uint8_t fat_long_name_checksum(const std::uint8_t* stored);

// An entry found in a directory, with the long-name entries that belong to it.
struct fat_volume::found_entry {
    std::uint64_t offset = 0;  // byte offset of the 8.3 entry in the image
    std::array<std::uint8_t, FAT_ENTRY_SIZE> raw{};
    std::vector<std::uint64_t> long_names;
};

// A path taken apart: the directory that holds its last component and that
// component, or (target_is_directory) a directory named by the whole path.
struct fat_volume::resolved {
    std::uint32_t parent = 0;  // directory reference (see dir_of)
    fat_name name{};
    bool target_is_directory = false;  // "", "\", "X\.", "X\..": the directory `parent` itself
};
