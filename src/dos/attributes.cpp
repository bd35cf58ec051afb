// DOS attributes of host files and the user.DOSATTRIB value that keeps them.
//
// Samba's binary value starts like our text: a NUL-terminated string, the hex
// attributes or (in current releases) empty. Then, little-endian: padding to
// an even offset, the version (16 bits), the version again, padding to a
// multiple of four, and the version's fields, each aligned to four:
//   1: attributes, EA size, size, allocation size, creation, change time
//   2: flags, attributes, EA size, size, allocation size, three times, a name
//   3: valid fields, attributes, EA size, size, allocation size, creation, change time
//   4: valid fields, attributes, inode time, creation time
//   5: valid fields, attributes, creation time
// (attributes and masks 32 bits, sizes and times 64). Bit 0 of the valid
// fields marks the attributes valid.
#include "dos/attributes.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "dos/dos.h"

namespace {

constexpr const char* ATTRIBUTE_KEY = "user.DOSATTRIB";
// Every bit that we keep in a stored value, as a file server writes it.
constexpr int VALUE_BITS =
    ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY | ATTR_ARCHIVE;
constexpr std::uint32_t ATTRIBUTES_VALID = 0x01;
// The smallest field block of each record version (1 to 5): version 2 ends in
// a name of at least one byte; more may follow any of them.
constexpr std::size_t FIELDS_SIZE[] = {0, 40, 53, 44, 24, 16};
constexpr int LAST_VERSION = 5;

// Reads "0x" and 1-8 hex digits; -1 for anything else.
std::int64_t parse_hex_text(std::string_view text) {
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return -1;
    std::int64_t result = 0;
    for (const char c : text.substr(2)) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        result = result * 16 + digit;
    }
    return result;
}

std::uint32_t get32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A stored value taken apart. version 0: our hex text alone (a NUL after it allowed).
struct parsed_value {
    bool usable = false;    // text or record as described above
    std::string_view text;  // the leading string, without its NUL
    int version = 0;
    std::size_t fields = 0;        // offset of the version's fields
    std::int64_t text_bits = -1;   // what the text says, -1 when it is empty
    std::int64_t field_bits = -1;  // the attribute field, -1 when there is none or it is invalid
};

std::size_t attribute_field(int version) {
    return version == 1 ? 0 : 4;
}

parsed_value parse_value(std::span<const std::uint8_t> value) {
    parsed_value parsed;
    const std::string_view all(reinterpret_cast<const char*>(value.data()), value.size());
    const std::size_t nul = all.find('\0');
    parsed.text = all.substr(0, nul);
    if (!parsed.text.empty()) {
        parsed.text_bits = parse_hex_text(parsed.text);
        if (parsed.text_bits < 0) return parsed;
    }
    if (nul == std::string_view::npos || nul + 1 == value.size()) {
        parsed.usable = parsed.text_bits >= 0;  // our form: text, with or without its NUL
        return parsed;
    }
    std::size_t at = (nul + 2) & ~std::size_t{1};
    if (at + 4 > value.size()) return parsed;  // the version and its repeat must be there
    const int version = value[at] | value[at + 1] << 8;
    const int repeated = value[at + 2] | value[at + 3] << 8;
    if (version < 1 || version > LAST_VERSION || repeated != version) return parsed;
    at = (at + 4 + 3) & ~std::size_t{3};
    if (at > value.size() || value.size() - at < FIELDS_SIZE[version])
        return parsed;  // cut short before the version's last field
    parsed.version = version;
    parsed.fields = at;
    parsed.usable = true;
    if (version < 3 || (get32(value, at) & ATTRIBUTES_VALID) != 0)
        parsed.field_bits = get32(value, at + attribute_field(version));
    return parsed;
}

std::vector<std::uint8_t> hex_text(unsigned bits) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "0x%x", bits);
    return std::vector<std::uint8_t>(text, text + length);
}

// The raw value (empty when there is none or it cannot be read).
template <typename Get>
std::vector<std::uint8_t> read_value(Get get) {
    std::vector<std::uint8_t> value(256);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t length = get(value.data(), value.size());
        if (length >= 0) {
            value.resize(static_cast<std::size_t>(length));
            return value;
        }
        if (errno != ERANGE) break;
        const ssize_t needed = get(nullptr, 0);
        if (needed < 0) break;
        value.resize(static_cast<std::size_t>(needed) + 1);
    }
    return {};
}

std::vector<std::uint8_t> value_at(const std::string& host_path) {
    return read_value([&](void* buffer, std::size_t size) {
        return getxattr(host_path.c_str(), ATTRIBUTE_KEY, buffer, size);
    });
}

std::vector<std::uint8_t> value_at_fd(int fd) {
    return read_value(
        [&](void* buffer, std::size_t size) { return fgetxattr(fd, ATTRIBUTE_KEY, buffer, size); });
}

}  // namespace

int attributes_in_value(std::span<const std::uint8_t> value) {
    const parsed_value parsed = parse_value(value);
    if (!parsed.usable) return -1;
    // The text where there is one: older releases keep it beside the record.
    const std::int64_t bits = parsed.text_bits >= 0 ? parsed.text_bits : parsed.field_bits;
    return bits < 0 ? -1 : static_cast<int>(bits & VALUE_BITS);
}

std::vector<std::uint8_t> value_with_attributes(std::span<const std::uint8_t> existing,
                                                int attributes) {
    const unsigned ours = static_cast<unsigned>(attributes & VALUE_BITS);
    const parsed_value parsed = parse_value(existing);
    if (!parsed.usable || parsed.version == 0) return hex_text(ours);
    // The bits we do not keep (temporary, sparse, offline...) stay as Samba set them.
    const unsigned old_field = parsed.field_bits < 0 ? 0 : static_cast<unsigned>(parsed.field_bits);
    const unsigned field = (old_field & ~static_cast<unsigned>(VALUE_BITS)) | ours;
    std::vector<std::uint8_t> value;
    if (!parsed.text.empty()) value = hex_text(field);
    value.push_back(0);
    if (value.size() % 2 != 0) value.push_back(0);
    for (int i = 0; i < 2; ++i) {
        value.push_back(static_cast<std::uint8_t>(parsed.version));
        value.push_back(static_cast<std::uint8_t>(parsed.version >> 8));
    }
    while (value.size() % 4 != 0) value.push_back(0);
    const std::size_t fields = value.size();
    value.insert(value.end(), existing.begin() + static_cast<std::ptrdiff_t>(parsed.fields),
                 existing.end());
    put32(value, fields + attribute_field(parsed.version), field);
    if (parsed.version >= 3) put32(value, fields, get32(value, fields) | ATTRIBUTES_VALID);
    return value;
}

bool host_read_only(const std::string& host_path, const struct stat& st) {
    // A privileged user may write anything, so the missing write bits decide there.
    if ((st.st_mode & 0222) == 0) return true;
    return faccessat(AT_FDCWD, host_path.c_str(), W_OK, AT_EACCESS) != 0;
}

bool stored_attributes(const std::string& host_path, int& bits) {
    const int found = attributes_in_value(value_at(host_path));
    if (found < 0) return false;
    bits = found & (ATTR_READ_ONLY | STORED_ATTRIBUTES);
    return true;
}

bool file_read_only(const std::string& host_path, const struct stat& st) {
    int stored = 0;
    return host_read_only(host_path, st) ||
           (stored_attributes(host_path, stored) && (stored & ATTR_READ_ONLY) != 0);
}

int default_attributes(const std::string& host_name, bool is_directory) {
    // DOS sets the archive bit on files it writes, never on directories.
    int bits = is_directory ? 0 : ATTR_ARCHIVE;
    if (!host_name.empty() && host_name[0] == '.') bits |= ATTR_HIDDEN;
    return bits;
}

int host_attributes(const std::string& host_path, const std::string& host_name,
                    const struct stat& st) {
    int bits = 0;
    if (!stored_attributes(host_path, bits))
        bits = default_attributes(host_name, S_ISDIR(st.st_mode));
    if (S_ISDIR(st.st_mode)) bits |= ATTR_DIRECTORY;
    if (host_read_only(host_path, st)) bits |= ATTR_READ_ONLY;
    return bits;
}

bool store_attributes(const std::string& host_path, int attributes) {
    const std::vector<std::uint8_t> value = value_with_attributes(value_at(host_path), attributes);
    return setxattr(host_path.c_str(), ATTRIBUTE_KEY, value.data(), value.size(), 0) == 0;
}

std::optional<std::vector<std::uint8_t>> saved_value(const std::string& host_path) {
    if (getxattr(host_path.c_str(), ATTRIBUTE_KEY, nullptr, 0) < 0) return std::nullopt;
    return value_at(host_path);
}

void restore_value(const std::string& host_path,
                   const std::optional<std::vector<std::uint8_t>>& saved) {
    if (saved)
        setxattr(host_path.c_str(), ATTRIBUTE_KEY, saved->data(), saved->size(), 0);
    else
        removexattr(host_path.c_str(), ATTRIBUTE_KEY);
}

bool store_attributes_fd(int fd, int attributes) {
    const std::vector<std::uint8_t> value = value_with_attributes(value_at_fd(fd), attributes);
    return fsetxattr(fd, ATTRIBUTE_KEY, value.data(), value.size(), 0) == 0;
}

bool attributes_storable(const std::string& host_path) {
    if (getxattr(host_path.c_str(), ATTRIBUTE_KEY, nullptr, 0) >= 0) return true;
    return errno != ENOTSUP;
}
