#pragma once
// user.DOSATTRIB values for the tests of attributes shared with Samba: the
// records Samba wrote (tests/samba/, made by make_records.sh) and the value a
// host file holds.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace samba_records {

using bytes = std::vector<std::uint8_t>;

// A file of tests/samba/.
inline std::string samba_file(const std::string& name) {
    return std::string(AMBL_SOURCE_DIR) + "/tests/samba/" + name;
}

// A committed record by name ("v5_rs"); empty when it is missing.
inline bytes fixture(const std::string& name) {
    std::ifstream in(samba_file(name + ".bin"), std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// What a host file holds in user.DOSATTRIB; empty for nothing.
inline bytes stored_value(const std::string& path) {
    bytes value(256);
    const ssize_t length = ::getxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size());
    value.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return value;
}

inline bool store_value(const std::string& path, const bytes& value) {
    return ::setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) == 0;
}

inline bool writable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) != 0;
}

// The 32-bit little-endian field at an offset of a record.
inline std::uint32_t get32(const bytes& value, std::size_t at) {
    return value[at] | value[at + 1] << 8 | value[at + 2] << 16 |
           static_cast<std::uint32_t>(value[at + 3]) << 24;
}

inline void put32(bytes& value, std::size_t at, std::uint32_t field) {
    for (int i = 0; i < 4; ++i) value[at + i] = static_cast<std::uint8_t>(field >> (8 * i));
}

}  // namespace samba_records
