// The DOS view of host entries, shared by the handle and FCB services.
#include "dos/files_common.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "dos/host.h"
#include "dos/layer.h"

namespace {

constexpr const char* ATTRIBUTE_KEY = "user.DOSATTRIB";
// Every bit that the stored text carries, as a file server writes it.
constexpr int STORED_TEXT_BITS =
    ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY | ATTR_ARCHIVE;

// Reads "0x" and 1-8 hex digits (a trailing NUL allowed); anything else is not our form.
bool parse_attribute_text(const char* value, long length, int& bits) {
    if (length > 0 && value[length - 1] == '\0') --length;
    if (length < 3 || length > 10 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X'))
        return false;
    unsigned result = 0;
    for (long i = 2; i < length; ++i) {
        const char c = value[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        result = result * 16 + digit;
    }
    bits = static_cast<int>(result & STORED_ATTRIBUTES);
    return true;
}

int attribute_text(int attributes, char (&text)[16]) {
    return std::snprintf(text, sizeof text, "0x%x",
                         static_cast<unsigned>(attributes & STORED_TEXT_BITS));
}

}  // namespace

void dos_time_of(std::time_t when, std::uint16_t& time, std::uint16_t& date) {
    struct tm local {};
    if (localtime_r(&when, &local) == nullptr || local.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;  // 1 Jan 1980, the earliest date DOS can hold
        return;
    }
    if (local.tm_year > 207) {  // past 2107 the 7-bit year overflows: the latest date instead
        time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        return;
    }
    time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                      (local.tm_sec / 2));
    date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                      local.tm_mday);
}

std::time_t host_time_of(std::uint16_t time, std::uint16_t date) {
    auto clamp = [](int value, int low, int high) {
        return value < low ? low : value > high ? high : value;
    };
    struct tm local {};
    local.tm_year = 80 + (date >> 9);
    local.tm_mon = clamp((date >> 5) & 0x0F, 1, 12) - 1;
    local.tm_mday = clamp(date & 0x1F, 1, 31);
    local.tm_hour = clamp(time >> 11, 0, 23);
    local.tm_min = clamp((time >> 5) & 0x3F, 0, 59);
    local.tm_sec = clamp((time & 0x1F) * 2, 0, 59);
    local.tm_isdst = -1;
    return mktime(&local);
}

bool host_read_only(const std::string& host_path, const struct stat& st) {
    // A privileged user may write anything, so the missing write bits decide there.
    if ((st.st_mode & 0222) == 0) return true;
    return faccessat(AT_FDCWD, host_path.c_str(), W_OK, AT_EACCESS) != 0;
}

int default_attributes(const std::string& host_name, bool is_directory) {
    // DOS sets the archive bit on files it writes, never on directories.
    int bits = is_directory ? 0 : ATTR_ARCHIVE;
    if (!host_name.empty() && host_name[0] == '.') bits |= ATTR_HIDDEN;
    return bits;
}

bool stored_attributes(const std::string& host_path, int& bits) {
    char value[64];
    const ssize_t length = getxattr(host_path.c_str(), ATTRIBUTE_KEY, value, sizeof value);
    if (length <= 0) return false;
    return parse_attribute_text(value, static_cast<long>(length), bits);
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
    char text[16];
    const int length = attribute_text(attributes, text);
    return setxattr(host_path.c_str(), ATTRIBUTE_KEY, text, static_cast<std::size_t>(length), 0) ==
           0;
}

bool store_attributes_fd(int fd, int attributes) {
    char text[16];
    const int length = attribute_text(attributes, text);
    return fsetxattr(fd, ATTRIBUTE_KEY, text, static_cast<std::size_t>(length), 0) == 0;
}

bool attributes_storable(const std::string& host_path) {
    if (getxattr(host_path.c_str(), ATTRIBUTE_KEY, nullptr, 0) >= 0) return true;
    return errno != ENOTSUP;
}

bool describe_host_entry(const std::string& host_path, const std::string& host_name,
                         dos_entry_info& info) {
    struct stat st {};
    if (stat(host_path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
    info.host_path = host_path;
    info.attr = static_cast<std::uint8_t>(host_attributes(host_path, host_name, st));
    dos_time_of(st.st_mtime, info.time, info.date);
    if (S_ISDIR(st.st_mode))
        info.size = 0;
    else if (static_cast<std::uint64_t>(st.st_size) > 0xFFFFFFFFu)
        info.size = 0xFFFFFFFFu;  // 32 bits: saturate
    else
        info.size = static_cast<std::uint32_t>(st.st_size);
    return true;
}

void fcb_form_of(const std::string& dos_name, std::uint8_t out[11]) {
    std::memset(out, ' ', 11);
    if (dos_name == "." || dos_name == "..") {
        std::memcpy(out, dos_name.data(), dos_name.size());
        return;
    }
    const std::size_t dot = dos_name.find('.');
    const std::string base = dos_name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : dos_name.substr(dot + 1);
    std::memcpy(out, base.data(), base.size() < 8 ? base.size() : 8);
    std::memcpy(out + 8, ext.data(), ext.size() < 3 ? ext.size() : 3);
}

bool fcb_match(const std::uint8_t pattern[11], const std::uint8_t name[11]) {
    for (int i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

bool attributes_wanted(int entry_attr, int search_attr) {
    return (entry_attr & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY) & ~search_attr) == 0;
}

bool is_drive_root(const std::string& host_dir, int drive) {
    const std::string root = drive_root(drive);
    return !root.empty() && same_host_file(host_dir, root);
}

void start_search(directory_search& search, const std::string& host_dir, bool at_root,
                  const std::uint8_t pattern[11], int search_attr) {
    search = directory_search{};
    search.host_dir = host_dir;
    search.at_root = at_root;
    std::memcpy(search.pattern, pattern, sizeof search.pattern);
    search.attributes = search_attr;
    std::shared_ptr<directory_listing> listing = listing_of(host_dir);
    name_entries(*listing);
    search.order = ordered_entries(*listing);
    search.listing = std::move(listing);
    search.next = at_root ? 2 : 0;
}

bool next_match(directory_search& search, dos_entry_info& found) {
    while (search.listing) {
        const std::size_t at = search.next++;
        std::string dos_name, host_path, host_name;
        if (at < 2) {
            dos_name = host_name = at == 0 ? "." : "..";
            host_path = at == 0 ? search.host_dir : search.host_dir + "/..";
        } else if (at - 2 < search.order->size()) {
            const listing_entry& entry = search.listing->entries[(*search.order)[at - 2]];
            if ((entry.flags & ENTRY_GONE) != 0) continue;
            dos_name = dos_name_of(entry);
            host_name = host_name_of(*search.listing, entry);
            host_path = search.host_dir + "/" + host_name;
        } else {
            search = directory_search{};
            break;
        }
        dos_entry_info info{};
        fcb_form_of(dos_name, info.fcb_name);
        // The name decides first; only a match is examined on the host.
        if (!fcb_match(search.pattern, info.fcb_name)) continue;
        if (!describe_host_entry(host_path, host_name, info)) continue;
        if (at < 2) info.attr = ATTR_DIRECTORY;  // "." and ".." carry nothing else
        if (!attributes_wanted(info.attr, search.attributes)) continue;
        info.dos_name = std::move(dos_name);
        found = std::move(info);
        return true;
    }
    return false;
}

std::string host_base_name(const std::string& host_path) {
    std::string path = host_path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
