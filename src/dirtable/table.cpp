// The file table: 32-byte records in the DOS block of start-up, filled by the FCB
// directory search, kept in name order by a Shell sort, refreshed one file at a time.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "console/console.h"
#include "dirtable/dirtable.h"
#include "dirtable/dirtable_internal.h"
#include "dos/dos.h"
#include "state/state.h"

int table_cursor = 0;
std::int32_t dir_total_k = 0;
std::int64_t tagged_k = 0;
std::int64_t tagged_k1 = 0;
std::uint8_t find_pattern[11];

namespace {

using namespace dirtable_internal;

constexpr int ENTRY_SIZE = sizeof(file_entry);
constexpr std::uint8_t SEARCH_ATTRIBUTES = 0x16;  // hidden, system, directories; no volume label
constexpr int EXTENDED_ATTRIBUTE = 6;             // in an extended FCB
constexpr int EXTENDED_DRIVE = 7;
constexpr int IMAGE_OFFSET = 8;  // the directory-entry image behind the header and drive byte
constexpr int LAST_DRIVE = 25;   // Z

// The slot's bytes, or nullptr for a slot outside the block (or no block).
std::uint8_t* slot(int index) {
    if (index < 0 || index >= MAX_ENTRIES) return nullptr;  // beyond the block's 1024 records
    std::uint8_t* block = file_table_segment != 0 ? dos_block(file_table_segment) : nullptr;
    return block != nullptr ? block + static_cast<std::size_t>(index) * ENTRY_SIZE : nullptr;
}

std::uint16_t word_at(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t dword_at(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(word_at(p)) |
           (static_cast<std::uint32_t>(word_at(p + 2)) << 16);
}

// Adds without passing the largest count: a thousand files of 4 GiB must not wrap.
void add_k(std::int32_t& total, std::int32_t k) {
    const std::int32_t room = std::numeric_limits<std::int32_t>::max() - total;
    total = k > room ? std::numeric_limits<std::int32_t>::max() : total + k;
}

}  // namespace

void get_entry(file_entry& record, int index) {
    table_cursor = index;
    const std::uint8_t* source = slot(index);
    if (source == nullptr) {
        record = file_entry{};  // a slot the block does not have reads as empty
        return;
    }
    std::memcpy(&record, source, ENTRY_SIZE);
}

void put_entry(const file_entry& record) {
    std::uint8_t* target = slot(table_cursor);
    if (target == nullptr) return;  // cursor outside the block
    std::memcpy(target, &record, ENTRY_SIZE);
}

void move_entries(int dst, int src, int n) {
    if (n <= 0 || dst < 0 || src < 0 || dst > MAX_ENTRIES - n || src > MAX_ENTRIES - n) return;
    std::uint8_t* to = slot(dst);
    const std::uint8_t* from = slot(src);
    if (to == nullptr || from == nullptr) return;
    // Callers move down or between separate ranges, where this equals a forward copy.
    std::memmove(to, from, static_cast<std::size_t>(n) * ENTRY_SIZE);
}

int scan_directory(const char* mask, int max, std::int32_t* total) {
    // One FCB for every scan: DOS keeps a search per FCB, and a scan that
    // stops at a full table leaves its search holding the directory's
    // listing. The next scan, from wherever it is called, takes that search
    // over and lets the old listing go before it reads another.
    static std::uint8_t fcb[EXTENDED_FCB_SIZE + 1];
    std::memset(fcb, 0, sizeof fcb);
    fcb[0] = 0xFF;
    if (parse_fcb(fcb, mask) != 0) return 0;
    if (slot(0) == nullptr) return 0;  // no table to fill
    if (max > MAX_ENTRIES) max = MAX_ENTRIES;
    fcb[EXTENDED_ATTRIBUTE] = SEARCH_ATTRIBUTES;
    fcb[EXTENDED_DRIVE] = 0;  // the default drive: the loader has selected it

    std::uint8_t area[128] = {};
    const dta_scope dta(area);
    table_cursor = 0;
    int stored = 0;
    int found = dos_search_first(fcb);
    while (found != 0xFF && stored < max) {
        const std::uint8_t* image = area + IMAGE_OFFSET;
        file_entry record{};
        std::memcpy(record.name, image, FCB_NAME_SIZE);
        record.attr = image[11];
        record.time = word_at(image + 22);
        record.date = word_at(image + 24);
        record.size = dword_at(image + 28);
        record.tag = TAG_OFF;
        put_entry(record);
        if (total != nullptr) add_k(*total, size_k(record.size, 2));
        ++stored;
        ++table_cursor;
        found = dos_search_next(fcb);
    }
    if (found != 0xFF) report_error(ERROR_RETURN, MESSAGE_TOO_MANY_FILES, max);
    return stored;
}

int load_directory(const char* spec) {
    if (spec == nullptr) spec = "";
    if (spec[0] == '.' && spec[1] == '.') {
        // Leaves the name of the directory being left for an empty F answer.
        std::uint8_t fcb[FCB_SIZE + 1] = {};
        parse_fcb(fcb, base_name(current_dir));
        std::memcpy(find_pattern, fcb_name(fcb), FCB_NAME_SIZE);
    }

    int drive = current_drive;
    if (std::isalpha(static_cast<unsigned char>(spec[0])) && spec[1] == ':') {
        drive = std::toupper(static_cast<unsigned char>(spec[0])) - 'A';
        dos_select_disk(drive);
        // A drive the system does not have is refused before anything changes, so
        // the listing never names one drive and shows another.
        if (dos_current_disk() != drive) return 1;
        spec += 2;
    }

    std::string mask = "*.*";
    if (spec[0] != '\0') {
        std::string dir = spec;
        split_dir(dir.data());
        dir.resize(std::strlen(dir.c_str()));
        if (is_directory(dir.data()) != 0) dos_change_dir(dir.c_str());
        dir.resize(std::strlen(dir.c_str()));
        const std::size_t length = std::strlen(spec);
        const bool ends_in_separator = std::strchr(PATH_SEPARATORS, spec[length - 1]) != nullptr;
        if (dir.size() != length && !ends_in_separator) mask = base_name(spec);
    }
    // drive_mask has room for 77 characters of mask. A longer one is kept in the
    // form the parse makes of it, so the status line names the mask the scan uses.
    if (mask.size() + 3 > sizeof drive_mask) {
        std::uint8_t fcb[FCB_SIZE + 1] = {};
        parse_fcb(fcb, mask.c_str());
        mask = fcb_to_name(fcb_name(fcb));
    }

    if (drive < 0 || drive > LAST_DRIVE) return 1;

    current_drive = drive;
    std::snprintf(drive_mask, sizeof drive_mask, "%c:%s", 'A' + drive, mask.c_str());
    char reported[DIR_TEXT_SIZE] = "";
    dos_get_current_dir(0, reported);
    std::snprintf(current_dir, sizeof current_dir, "%c:\\%.*s", drive_mask[0],
                  static_cast<int>(sizeof current_dir) - 4, reported);

    dir_total_k = 0;
    tagged_k = 0;
    tagged_k1 = 0;
    file_count = scan_directory(mask.c_str(), MAX_ENTRIES, &dir_total_k);
    sort_table(file_count);
    return 0;
}

void sort_table(int n) {
    if (n > MAX_ENTRIES) n = MAX_ENTRIES;  // the block holds no more
    if (n < 2 || slot(0) == nullptr) return;
    std::uint8_t* const table = slot(0);
    const auto record = [table](int index) {
        return table + static_cast<std::size_t>(index) * ENTRY_SIZE;
    };
    int h = 1;
    while (h <= n) h = 3 * h + 1;
    h /= 3;
    while (h > 0) {
        for (int i = h; i < n; ++i) {
            // Each chain below i is in order already: the record at i moves down
            // its chain while it is greater, and the rest of the chain stays.
            for (int j = i - h; j >= 0; j -= h) {
                std::uint8_t* const first = record(j);
                std::uint8_t* const second = record(j + h);
                if (std::memcmp(first, second, FCB_NAME_SIZE) <= 0) break;
                std::uint8_t held[ENTRY_SIZE];
                std::memcpy(held, first, ENTRY_SIZE);
                std::memcpy(first, second, ENTRY_SIZE);
                std::memcpy(second, held, ENTRY_SIZE);
            }
        }
        h /= 3;
    }
}

int compare_entries(int a, int b) {
    const std::uint8_t* first = slot(a);
    const std::uint8_t* second = slot(b);
    if (first == nullptr || second == nullptr) return 0;
    for (int i = 0; i < FCB_NAME_SIZE; ++i) {
        if (first[i] < second[i]) return -1;
        if (first[i] > second[i]) return 1;
    }
    return 0;
}

void swap_entries(int a, int b) {
    std::uint8_t* first = slot(a);
    std::uint8_t* second = slot(b);
    if (first == nullptr || second == nullptr || first == second) return;
    std::uint8_t held[ENTRY_SIZE];
    std::memcpy(held, first, ENTRY_SIZE);
    std::memcpy(first, second, ENTRY_SIZE);
    std::memcpy(second, held, ENTRY_SIZE);
}

void update_entry(const char* path) {
    dos_find_data found{};
    if (!find_entry(path, found)) return;

    char bare[sizeof found.name + 1] = {};
    std::memcpy(bare, found.name, sizeof found.name);  // terminated even if the layer filled all 13
    std::uint8_t fcb[FCB_SIZE + 1] = {};
    parse_fcb(fcb, bare);
    const std::uint8_t* name = fcb_name(fcb);

    const int saved_cursor = table_cursor;
    int target = file_count;
    file_entry record{};
    for (int i = 0; i < file_count; ++i) {
        get_entry(record, i);
        if (match_name(name, record.name) != 0) {
            target = i;
            break;
        }
    }
    // A full table still takes a refresh of a file it holds; only a new one is left out.
    if (target == file_count) {
        if (file_count >= MAX_ENTRIES) {
            table_cursor = saved_cursor;
            return;
        }
        record = file_entry{};
    } else {
        // Its old size leaves the listing's total and, when it was tagged
        // (the refresh untags it), the tag totals, which would otherwise
        // count a file no longer tagged until the next load.
        if (record.tag == TAG_ON) {
            tagged_k -= size_k(record.size, 2);
            tagged_k1 -= size_k(record.size, 1);
        }
        dir_total_k -= size_k(record.size, 2);
    }

    record.size = found.size;
    record.time = found.time;
    record.date = found.date;
    record.attr = found.attr;
    record.tag = TAG_OFF;
    std::memcpy(record.name, name, FCB_NAME_SIZE);
    table_cursor = target;
    put_entry(record);
    table_cursor = saved_cursor;
    // The listing's total follows the table, as a deletion's does.
    add_k(dir_total_k, size_k(record.size, 2));
    if (target == file_count) ++file_count;
}
