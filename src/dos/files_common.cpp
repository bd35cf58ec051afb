// The DOS view of host entries, shared by the handle and FCB services.
#include "dos/files_common.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "dos/host.h"
#include "dos/layer.h"
#include "dos/names_paths.h"

// Turns host files into what a DOS program sees and runs directory searches over them. A search
// lives in a directory_search the caller owns: start_search fills it with a listing, an order and
// a pattern, and next_match then moves an index through them, one find per call. Names are
// compared in the 11-byte form of fcb_form_of, and a matching entry goes on to describe_host_entry
// when the listing alone cannot answer. The time helpers convert between host time and the packed
// DOS words in both directions.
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
    // Seconds are halved to fit 5 bits, so odd ones round down: 13:45:30 packs as 13<<11 | 45<<5 |
    // 15 = 6DAFh.
    time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                      (local.tm_sec / 2));
    // tm_year counts from 1900 and tm_mon from 0, DOS from 1980 and 1: 15 March 2024 packs as
    // 44<<9 | 3<<5 | 15 = 586Fh.
    date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                      local.tm_mday);
}

std::time_t host_time_of(std::uint16_t time, std::uint16_t date) {
    auto clamp = [](int value, int low, int high) {
        return value < low ? low : value > high ? high : value;
    };
    struct tm local {};
    local.tm_year = 80 + (date >> 9);
    // A zero date has month 0 and day 0; the clamps make it 1 Jan 1980, where mktime would
    // otherwise carry it back into 1979.
    local.tm_mon = clamp((date >> 5) & 0x0F, 1, 12) - 1;
    local.tm_mday = clamp(date & 0x1F, 1, 31);
    local.tm_hour = clamp(time >> 11, 0, 23);
    local.tm_min = clamp((time >> 5) & 0x3F, 0, 59);
    // Five bits doubled reach 62, so the top values are held at 59.
    local.tm_sec = clamp((time & 0x1F) * 2, 0, 59);
    // Minus one leaves it to mktime to work out whether summer time applied on that date.
    local.tm_isdst = -1;
    return mktime(&local);
}

bool describe_host_entry(const std::string& host_path, const std::string& host_name,
                         dos_entry_info& info) {
    struct stat st {};
    // stat follows links, so a link is described by its target and a dangling one is refused. The
    // two name fields of info are the caller's to fill.
    if (stat(host_path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
    // What a search shows is what a command given the name acts on, or nothing.
    note_shown_file(host_path, st);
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

void fcb_form_of(std::string_view dos_name, std::uint8_t out[11]) {
    std::memset(out, ' ', 11);
    // These two must be taken before the split at the dot, which would leave them an empty base.
    if (dos_name == "." || dos_name == "..") {
        std::memcpy(out, dos_name.data(), dos_name.size());
        return;
    }
    const std::size_t dot = dos_name.find('.');
    // Without a dot the position is npos and substr takes the whole name. "README.TXT" becomes
    // "README  TXT"; longer parts are cut at 8 and 3 by the copies below.
    const std::string_view base = dos_name.substr(0, dot);
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view() : dos_name.substr(dot + 1);
    base.copy(reinterpret_cast<char*>(out), 8);
    ext.copy(reinterpret_cast<char*>(out + 8), 3);
}

bool fcb_match(const std::uint8_t pattern[11], const std::uint8_t name[11]) {
    for (int i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

bool attributes_wanted(int entry_attr, int search_attr) {
    // A hidden, system or directory bit on the entry must also be in the search byte; other bits
    // never exclude it. A hidden directory is refused when the search asks for directories alone.
    return (entry_attr & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY) & ~search_attr) == 0;
}

bool is_drive_root(const std::string& host_dir, int drive, const struct stat* known) {
    const std::string root = drive_root(drive);
    if (root.empty()) return false;
    // Device and inode are compared, not the text, so another spelling or a link to the root still
    // counts.
    if (known == nullptr) return same_host_file(host_dir, root);
    struct stat info {};
    return stat(root.c_str(), &info) == 0 && info.st_dev == known->st_dev &&
           info.st_ino == known->st_ino;
}

void start_search(directory_search& search, const std::string& host_dir, bool at_root,
                  const std::uint8_t pattern[11], int search_attr, bool names_only,
                  const struct stat* known) {
    // The reset comes before the copies, so host_dir and pattern must not point into this same
    // search.
    search = directory_search{};
    search.names_only = names_only;
    search.host_dir = host_dir;
    search.at_root = at_root;
    std::memcpy(search.pattern, pattern, sizeof search.pattern);
    search.attributes = search_attr;
    std::shared_ptr<directory_listing> listing = listing_of(host_dir, known);
    search.dir_device = static_cast<std::uint64_t>(listing->device);
    search.dir_inode = static_cast<std::uint64_t>(listing->inode);
    name_entries(*listing);
    search.order = ordered_entries(*listing);
    search.listing = std::move(listing);
    // Places 0 and 1 stand for "." and "..", so starting at 2 leaves them out at a root.
    search.next = at_root ? 2 : 0;
}

bool next_match(directory_search& search, dos_entry_info& found) {
    while (search.listing) {
        // The place moves on before any test, so each continue below goes to the next entry. Place
        // 2 is order[0].
        const std::size_t at = search.next++;
        std::string_view dos_name;
        const listing_entry* listed = nullptr;  // none for "." and ".."
        bool known = search.names_only;         // the listing says all that is wanted
        std::uint8_t listed_attr = ATTR_DIRECTORY;
        if (at < 2) {
            dos_name = at == 0 ? "." : "..";
        } else if (at - 2 < search.order->size()) {
            listed = &search.listing->entries[(*search.order)[at - 2]];
            if ((listed->flags & ENTRY_GONE) != 0) continue;
            if ((listed->flags & ENTRY_LINK) != 0) known = false;  // its target may have changed
            listed_attr = (listed->flags & ENTRY_DIRECTORY) != 0 ? ATTR_DIRECTORY : 0;
            dos_name = dos_name_of(*listed);
        } else {
            // Emptying the search drops the listing, so later calls return false at once.
            search = directory_search{};
            break;
        }
        dos_entry_info info{};
        fcb_form_of(dos_name, info.fcb_name);
        // The name decides first; only a match is examined on the host.
        if (!fcb_match(search.pattern, info.fcb_name)) continue;
        info.dos_name = dos_name;  // before the host is asked: that may change the listing
        if (listed != nullptr) note_shown(*search.listing, *listed);  // handed out: kept
        if (known) {
            info.attr = listed_attr;  // a search for names needs no host path
        } else {
            const std::string host_name(listed != nullptr ? host_name_of(*search.listing, *listed)
                                                          : dos_name);
            const std::string host_path = listed != nullptr ? search.host_dir + "/" + host_name
                                          : at == 0         ? search.host_dir
                                                            : search.host_dir + "/..";
            // An entry that has gone since the listing was read is passed over, not reported as an
            // error.
            if (!describe_host_entry(host_path, host_name, info)) continue;
        }
        if (search.names_only) {
            // The same for a link, which had to be examined.
            info.attr &= ATTR_DIRECTORY;
            info.time = info.date = 0;
            info.size = 0;
        }
        if (at < 2) info.attr = ATTR_DIRECTORY;  // "." and ".." carry nothing else
        // In a search for names the attribute is down to the directory bit by now, so hidden and
        // system entries are not held back.
        if (!attributes_wanted(info.attr, search.attributes)) continue;
        found = std::move(info);
        return true;
    }
    return false;
}

std::string host_base_name(const std::string& host_path) {
    std::string path = host_path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // "/a/b/" gives "b" and a bare name gives itself; "/" keeps its slash in the loop above and
    // gives an empty string here.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
