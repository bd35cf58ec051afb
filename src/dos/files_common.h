#pragma once
// Internal to the host layer: what the file services share. The DOS view of a
// host entry (attributes, packed time and date, 32-bit size), the 11-byte
// name form and the directory matching that both the handle find (4Eh) and
// the FCB search (11h) are built on.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "dos/attributes.h"
#include "dos/listing.h"

// One directory entry as DOS sees it.
struct dos_entry_info {
    std::uint8_t fcb_name[11];  // name form: 8 + 3, blank padded, no dot
    std::string dos_name;       // "NAME.EXT"
    std::string host_path;
    std::uint8_t attr;
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t size;
};

// DOS packed time and date of a host time in local time (before 1980: 1 Jan 1980 00:00).
void dos_time_of(std::time_t when, std::uint16_t& time, std::uint16_t& date);
// The host time of a DOS packed time and date taken as local time.
std::time_t host_time_of(std::uint16_t time, std::uint16_t date);

// Fills entry info (attr, time, date, size) for a host path; false when it cannot be examined.
bool describe_host_entry(const std::string& host_path, const std::string& host_name,
                         dos_entry_info& info);

// The 11-byte form of an 8.3 name ("." and ".." as DOS keeps them).
void fcb_form_of(std::string_view dos_name, std::uint8_t out[11]);
// "?" matches anything; other bytes must be equal.
bool fcb_match(const std::uint8_t pattern[11], const std::uint8_t name[11]);
// Whether a DOS search with this attribute byte returns an entry with these attributes.
bool attributes_wanted(int entry_attr, int search_attr);
// Whether a host directory is the root of a mapped drive. known: a stat of
// the directory just made, if any, spares another.
bool is_drive_root(const std::string& host_dir, int drive, const struct stat* known = nullptr);

// A search of one host directory for the entries whose names match a pattern
// and whose attributes the search byte asks for: "." and ".." first unless
// the directory is a drive's root, then the listing in host-name byte order.
// An entry is examined on the host only when the search reaches it.
struct directory_search {
    std::string host_dir;
    bool at_root = true;
    std::uint8_t pattern[11] = {};
    int attributes = 0;
    std::shared_ptr<const directory_listing> listing;  // none: nothing (more) to find
    std::shared_ptr<const listing_order> order;
    std::size_t next = 0;  // 0 ".", 1 "..", then the place in order plus 2
    // Only the name and the directory bit are wanted: what the listing
    // knows, so only links are examined on the host.
    bool names_only = false;
    // The directory read (its device and inode), device and inode 0 when unknown.
    std::uint64_t dir_device = 0;
    std::uint64_t dir_inode = 0;
};
// Starts a search of the directory as it is now, dropping what the search held.
// known: a stat of the directory just made, if any.
void start_search(directory_search& search, const std::string& host_dir, bool at_root,
                  const std::uint8_t pattern[11], int search_attr, bool names_only = false,
                  const struct stat* known = nullptr);
// The next entry the search finds; false when there is none (the search then holds nothing).
bool next_match(directory_search& search, dos_entry_info& found);

// The last component of a host path.
std::string host_base_name(const std::string& host_path);
