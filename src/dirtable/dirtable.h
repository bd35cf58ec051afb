#pragma once
// The file table of 32-byte entries, the directory scan and sort, the FCB name
// form with masks and paths, and the kilobyte arithmetic of sizes and free space.

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

constexpr int MAX_ENTRIES = 1024;

#pragma pack(push, 1)
struct file_entry {
    std::uint8_t name[11];  // FCB form: 8 name then 3 extension characters, blank padded
    std::uint8_t attr;
    std::uint32_t size;
    std::uint16_t time;
    std::uint16_t date;
    std::uint8_t tag;
    std::uint8_t method;  // archive members only, from here on
    std::uint32_t packed_size;
    std::uint32_t data_offset;
    std::uint16_t crc;
};
#pragma pack(pop)
static_assert(sizeof(file_entry) == 32);

// The tag byte of an entry: not tagged, tagged, and done by a mass command
// (shown as a blank, "*" and "#").
constexpr std::uint8_t TAG_OFF = 0;
constexpr std::uint8_t TAG_ON = 1;
constexpr std::uint8_t TAG_DONE = 2;
constexpr char tag_marks[] = " *#";

// The sizes of the tagged entries, kept by the tagging command and cleared by
// every load. Kept exactly in 64 bits (a table of 4 GiB files passes 32 bits),
// shown at most INT32_MAX through shown_k, as the directory total is.
extern std::int64_t tagged_k;   // 2 KB granules
extern std::int64_t tagged_k1;  // 1 KB granules

// ---- File table ----

extern int table_cursor;
extern std::int32_t dir_total_k;  // KB totals are widened to 32 bits

void get_entry(file_entry& record, int index);  // also sets table_cursor to index
void put_entry(const file_entry& record);       // writes the slot at table_cursor
void move_entries(int dst, int src, int n);
int scan_directory(const char* mask, int max, std::int32_t* total);
int load_directory(const char* spec);  // 0, or 1 for a drive outside A-Z
// The F command's pattern for an empty answer: a load of ".." leaves there the
// name of the directory it left.
extern std::uint8_t find_pattern[11];
void sort_table(int n);
int compare_entries(int a, int b);
void swap_entries(int a, int b);
void update_entry(const char* path);

// ---- Names, masks and paths ----

constexpr char PATH_SEPARATORS[] = "\\/:";
constexpr char WILDCARDS[] = "?*";
constexpr int FCB_SIZE = 37;           // normal FCB
constexpr int EXTENDED_FCB_SIZE = 44;  // 0FFh, 5 reserved, attribute, normal FCB

// fcb: a normal or extended FCB buffer (one spare byte behind it). 0, or 1 on failure.
int parse_fcb(std::uint8_t* fcb, const char* text);
// The name field (8 + 3) of an FCB buffer: 1 byte in, or 8 for an extended one.
inline std::uint8_t* fcb_name(std::uint8_t* fcb) {
    return fcb + (fcb[0] == 0xFF ? 8 : 1);
}
// "NAME.EXT" of an 11-byte FCB name, in a static buffer the next call overwrites.
const char* fcb_to_name(const std::uint8_t* name);
// 1 when an 11-byte name matches an 11-byte pattern ('?' matches any character).
int match_name(const std::uint8_t* pattern, const std::uint8_t* name);
// The index of the last character of text found in set; -1 when none is.
int last_index_of_any(const char* set, const char* text);
// The index of the first character of text found in set; -1 when none is.
int contains_any(const char* text, const char* set);
// The last component of a path (after its last separator or drive colon).
const char* base_name(const char* path);
char* base_name(char* path);
// Appends name to dir with one separator between, in a buffer of size bytes:
// never writes past it (a name that does not fit is cut).
char* join_path(char* dir, std::size_t size, const char* name);
// 1 when the path names a drive, a root, "." or ".." or an existing directory.
// Changes its argument: a trailing separator is cut off.
int is_directory(char* path);
// Cuts path to its directory part unless it names a directory; 1 when what is
// left names one. Changes its argument.
int split_dir(char* path);
// The full directory (drive and path, "C:\SUB") a path's directory part
// leads to, in a static buffer the next call overwrites.
const char* full_dir_path(const char* path);
// 1 when a path's directory is the directory being browsed. While an archive
// is zoomed it answers 0 and, for the browsed directory, marks zoom_state
// ZOOM_WROTE_BROWSED so that leaving the archive reloads the directory.
int is_current_dir(const char* path);
// 1 when text equals the last component of path (any case).
int same_name(const char* text, const char* path);

// ---- Sizes and free space ----

std::int32_t size_k(std::uint32_t size, int granule);
std::int32_t free_k(int drive);  // drive 0 = A
// A kilobyte count as the program shows it: at most INT32_MAX, never below 0.
std::int32_t shown_k(std::int64_t k);

// free_k's arithmetic under DOS: the 36h fields multiplied in 64 bits, in KB, at most INT32_MAX.
std::int32_t free_k_from_fields(std::uint32_t sectors_per_cluster, std::uint32_t free_clusters,
                                std::uint32_t bytes_per_sector);
// free_k's arithmetic under Concurrent PC DOS: 3-byte count of 128-byte records, in KB.
std::int32_t free_k_from_records(const std::uint8_t* count);

// Keeps the caller's transfer area across a service that needs one of its own.
class dta_scope {
   public:
    explicit dta_scope(void* area) : previous_(dos_get_dta()) { dos_set_dta(area); }
    ~dta_scope() { dos_set_dta(previous_); }
    dta_scope(const dta_scope&) = delete;
    dta_scope& operator=(const dta_scope&) = delete;

   private:
    void* previous_;
};

constexpr int ATTR_ALL_BUT_VOLUME = 0xFFF7;

// Find-first (4Eh) on path for everything but the volume label, into found; true on a hit.
inline bool find_entry(const char* path, dos_find_data& found) {
    const dta_scope dta(&found);
    return dos_find_first(path, ATTR_ALL_BUT_VOLUME) == 0;
}
