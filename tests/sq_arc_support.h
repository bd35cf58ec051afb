#pragma once
// ARC archives with squeezed (method 4) members, for the interop tests: a
// writer that wraps squeezed data as members, and a reader of member headers.
// The CRC is computed bit by bit here, apart from the program's.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sq_arc {

using bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t MARKER = 0x1A;
constexpr std::uint8_t SQUEEZED = 4;
constexpr std::size_t HEADER_SIZE = 29;  // marker, method, name[13], four size and date fields

// CRC-16/ARC: polynomial 8005h reflected, initial 0.
inline std::uint16_t crc16(const bytes& data) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

struct member {
    std::string name;
    int method = 0;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::uint16_t crc = 0;
    std::uint32_t size = 0;  // unpacked
    bytes data;              // as stored
    std::size_t offset = 0;  // of the data in the archive (members read back only)
};

inline void put(bytes& out, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint32_t get(const bytes& in, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
    return value;
}

// A method-4 member of original holding data, dated 17 May 2024 12:34:56.
inline member squeezed_member(const std::string& name, const bytes& original, const bytes& data) {
    member m;
    m.name = name;
    m.method = SQUEEZED;
    m.date = ((2024 - 1980) << 9) | (5 << 5) | 17;
    m.time = (12 << 11) | (34 << 5) | 28;
    m.crc = crc16(original);
    m.size = static_cast<std::uint32_t>(original.size());
    m.data = data;
    return m;
}

inline bytes archive(const std::vector<member>& members) {
    bytes out;
    for (const member& m : members) {
        out.push_back(MARKER);
        out.push_back(static_cast<std::uint8_t>(m.method));
        char name[13] = {};
        std::strncpy(name, m.name.c_str(), 12);
        out.insert(out.end(), name, name + 13);
        put(out, static_cast<std::uint32_t>(m.data.size()), 4);
        put(out, m.date, 2);
        put(out, m.time, 2);
        put(out, m.crc, 2);
        put(out, m.size, 4);
        out.insert(out.end(), m.data.begin(), m.data.end());
    }
    out.push_back(MARKER);
    out.push_back(0);
    return out;
}

// The members of an archive of 29-byte headers, up to its end mark.
inline std::vector<member> members_of(const bytes& archive) {
    std::vector<member> found;
    std::size_t at = 0;
    while (at + 2 <= archive.size() && archive[at] == MARKER && archive[at + 1] != 0) {
        if (at + HEADER_SIZE > archive.size()) break;
        member m;
        m.method = archive[at + 1];
        const char* name = reinterpret_cast<const char*>(&archive[at + 2]);
        m.name = std::string(name, strnlen(name, 12));
        const std::uint32_t packed = get(archive, at + 15, 4);
        m.date = static_cast<std::uint16_t>(get(archive, at + 19, 2));
        m.time = static_cast<std::uint16_t>(get(archive, at + 21, 2));
        m.crc = static_cast<std::uint16_t>(get(archive, at + 23, 2));
        m.size = get(archive, at + 25, 4);
        at += HEADER_SIZE;
        if (at + packed > archive.size()) break;
        m.offset = at;
        m.data.assign(archive.begin() + static_cast<long>(at),
                      archive.begin() + static_cast<long>(at + packed));
        at += packed;
        found.push_back(std::move(m));
    }
    return found;
}

}  // namespace sq_arc
