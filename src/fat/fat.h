#pragma once
// FAT12, FAT16 and FAT32 volumes inside disk images, read and written through
// a small sector device. The code opens no file: the DOS layer gives it a
// device over a host file, the tests and the fuzzer one in memory. Results are
// DOS error numbers, so the DOS services can pass them on as they stand.
//
// Paths are inside the volume: 8.3 components separated by '\' or '/', any
// case, "." and ".." allowed, no drive letter; "" or "\" is the root.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- The sector device ----------------------------------------------------

// Where an image's bytes come from. The volume only asks for whole sectors at
// sector-aligned byte offsets from the start of the image file.
class fat_device {
   public:
    virtual ~fat_device() = default;
    // Reads length bytes at offset; false when any of them cannot be read.
    virtual bool read(std::uint64_t offset, std::uint8_t* data, std::size_t length) = 0;
    // Writes length bytes at offset; false when they were not all written.
    virtual bool write(std::uint64_t offset, const std::uint8_t* data, std::size_t length) = 0;
    // Puts what was written on the disk; false when it could not.
    virtual bool flush() = 0;
};

// ---- Results ----------------------------------------------------------------

// DOS error numbers (the AX of a failed service).
enum class fat_status : int {
    ok = 0,
    file_not_found = 2,
    path_not_found = 3,
    access_denied = 5,
    current_directory = 16,  // the directory is a drive's current one (the DOS layer says)
    no_more_files = 18,
    write_protected = 19,
    write_fault = 29,
    read_fault = 30,  // the image cannot be read, or what it holds is damaged
    disk_full = 39,
    file_exists = 80,
};

// ---- Finding the volume in an image ------------------------------------------

struct fat_location {
    std::uint64_t offset = 0;           // bytes from the start of the image
    std::uint64_t length = UINT64_MAX;  // bytes the volume may occupy (a partition's size)
};

// Where the FAT volume of an image lies: the whole file when its first sector
// is a FAT boot sector, else partition `partition` of its MBR (1-4 primary, 5
// and on the logical ones of an extended partition), or with partition 0 the
// first partition that holds a FAT volume. Empty on success, else what is
// wrong as a phrase ("holds no FAT volume", "has no partition 6").
std::string fat_find_volume(fat_device& device, int partition, fat_location& where);

// ---- Directory entries --------------------------------------------------------

constexpr int FAT_READ_ONLY = 0x01;
constexpr int FAT_HIDDEN = 0x02;
constexpr int FAT_SYSTEM = 0x04;
constexpr int FAT_VOLUME = 0x08;
constexpr int FAT_DIRECTORY = 0x10;
constexpr int FAT_ARCHIVE = 0x20;
constexpr int FAT_LONG_NAME = 0x0F;  // the attribute of a VFAT long-name entry

constexpr std::size_t FAT_ENTRY_SIZE = 32;
constexpr std::uint32_t FAT_MAX_FILE_SIZE = 0xFFFFFFFFu;

// A date and time as DOS packs them.
struct fat_stamp {
    std::uint16_t time = 0;
    std::uint16_t date = (0 << 9) | (1 << 5) | 1;  // 1 January 1980
};

// One listed entry.
struct fat_entry {
    std::string name;  // "NAME.EXT" as stored, without padding (05h shown as E5h)
    std::uint8_t attributes = 0;
    fat_stamp stamp;
    std::uint32_t size = 0;
    std::array<std::uint8_t, FAT_ENTRY_SIZE> raw{};  // the directory entry as stored
    std::uint64_t location =
        0;  // byte offset of the entry in the image: one file, one location (0: the root)
};

// Where a search stands; the DOS layer keeps one per find-first. Plain data.
struct fat_search {
    std::uint32_t directory = 0;  // first cluster (0: the fixed root of FAT12/16)
    std::uint32_t index = 0;      // next entry to look at
    std::uint32_t cluster = 0;    // cluster that holds entry `index` (chained directories)
    std::uint32_t ordinal = 0;    // that cluster's place in the chain
    std::array<std::uint8_t, 11> pattern{};  // padded 8.3 name, '?' matching any character
    std::uint8_t attributes = 0;
    bool done = true;
};

// An open file; the DOS layer keeps one per handle. Plain data.
struct fat_file {
    std::uint64_t entry_offset = 0;  // byte offset of its directory entry in the image
    std::uint32_t first_cluster = 0;
    std::uint32_t size = 0;
    std::uint32_t position = 0;        // the DOS layer's seek sets it, also past the end
    std::uint32_t chain_clusters = 0;  // clusters of its chain that can be followed
    std::uint32_t cluster = 0;         // cluster that holds `ordinal` (0: none known yet)
    std::uint32_t ordinal = 0;
    std::uint8_t attributes = 0;
    bool readable = false;
    bool writable = false;
    bool damaged = false;    // its chain breaks, loops or is shorter than its size: never written
    bool written = false;    // data or size changed since open: the entry is due at close
    bool stamp_set = false;  // set_file_time was called: that stamp is kept at close
    fat_stamp stamp;
};

enum class fat_open_mode { read = 0, write = 1, read_write = 2 };
enum class fat_kind { fat12, fat16, fat32 };

// Free space as DOS service 36h answers it.
struct fat_space {
    std::uint32_t sectors_per_cluster = 0;
    std::uint32_t free_clusters = 0;
    std::uint32_t bytes_per_sector = 0;
    std::uint32_t total_clusters = 0;
};

// ---- The volume ------------------------------------------------------------------

namespace fat_detail {
struct fat_cache_slot {
    std::uint32_t sector = UINT32_MAX;  // FAT sector held, UINT32_MAX for none
    bool dirty = false;
};
}  // namespace fat_detail

class fat_volume {
   public:
    // Mounts the volume at `where`; ok() says whether its boot sector could be used.
    // A volume mounted read-only answers every write with write_protected.
    fat_volume(fat_device& device, fat_location where, bool writable);
    // Writes out what is still held (flush), as at the end of a command.
    ~fat_volume();
    fat_volume(const fat_volume&) = delete;
    fat_volume& operator=(const fat_volume&) = delete;

    // Empty when mounted, else why the boot sector cannot be used, as a phrase.
    const std::string& problem() const { return problem_; }
    bool ok() const { return problem_.empty(); }
    bool writable() const { return writable_; }
    fat_kind kind() const { return kind_; }
    // The label in the root directory (or the boot sector's), without padding; empty when none.
    std::string label();

    // 4Eh/4Fh in the directory of `pattern` ("SUB\*.TXT"): a normal file always
    // matches, hidden, system and directory entries when `attributes` asks for
    // them, and only the search for exactly FAT_VOLUME finds the label.
    fat_status find_first(std::string_view pattern, int attributes, fat_search& search,
                          fat_entry& found);
    fat_status find_next(fat_search& search, fat_entry& found);
    // The entry a path names (no wildcards); the root is a directory entry named "".
    fat_status stat(std::string_view path, fat_entry& found);

    fat_status open(std::string_view path, fat_open_mode mode, fat_file& file);
    // 3Ch: a new file, or an existing one cut to nothing; opened for reading and writing.
    fat_status create(std::string_view path, int attributes, fat_file& file);
    // Bytes read into data (fewer at the end of the file); read_fault when the chain is damaged.
    fat_status read(fat_file& file, std::uint8_t* data, std::uint32_t count, std::uint32_t& done);
    // Bytes written at the position (fewer when the volume fills or 4 GiB - 1 is
    // reached: disk_full). A count of 0 makes the position the file's size.
    fat_status write(fat_file& file, const std::uint8_t* data, std::uint32_t count,
                     std::uint32_t& done);
    // 5701h: the stamp the entry gets when the file is closed.
    fat_status set_file_time(fat_file& file, fat_stamp stamp);
    // Writes the file's directory entry when it changed; the file is closed after.
    fat_status close(fat_file& file);

    fat_status remove(std::string_view path);
    fat_status rename(std::string_view from, std::string_view to);
    fat_status make_dir(std::string_view path);
    fat_status remove_dir(std::string_view path);
    fat_status get_attributes(std::string_view path, int& attributes);
    fat_status set_attributes(std::string_view path, int attributes);
    fat_space free_space();

    // Writes every changed FAT sector to each copy and the FAT32 free count, then
    // flushes the device: what was done is on the disk.
    fat_status flush();

    // The clock new and written entries are stamped from (default: 1 January 1980).
    void set_clock(fat_stamp (*clock)()) { clock_ = clock; }

    // For tests: the bytes of memory the FAT cache may hold at most.
    std::size_t fat_cache_bytes() const { return cache_data_.size(); }

   private:
    struct found_entry;
    struct resolved;

    bool mount(const std::uint8_t* boot, std::uint64_t length);
    bool read_sectors(std::uint64_t sector, std::uint8_t* data, std::uint32_t count);
    bool write_sectors(std::uint64_t sector, const std::uint8_t* data, std::uint32_t count);
    void forget_dir_sectors(std::uint64_t sector, std::uint32_t count);
    std::uint64_t cluster_sector(std::uint32_t cluster) const;
    fat_status check_writable() const;
    fat_stamp now() const;

    // The FAT through the bounded cache, and cluster chains.
    std::uint8_t* fat_byte(std::uint32_t offset, bool for_write);
    bool fat_get(std::uint32_t cluster, std::uint32_t& value);
    bool fat_set(std::uint32_t cluster, std::uint32_t value);
    bool write_fat_slot(std::size_t slot);
    bool flush_fat();
    bool is_end(std::uint32_t value) const;
    std::uint32_t end_mark() const;
    bool valid_cluster(std::uint32_t cluster) const {
        return cluster >= 2 && cluster <= max_cluster_;
    }
    fat_status next_cluster(std::uint32_t cluster, std::uint32_t& next, bool& end);
    fat_status chain_length(std::uint32_t first, std::uint32_t& length);
    fat_status chain_last(std::uint32_t first, std::uint32_t& last, std::uint32_t& length);
    fat_status count_free();
    fat_status begin_change();
    bool write_fsinfo(std::uint32_t free_count);
    fat_status allocate(std::uint32_t& cluster);
    fat_status link(std::uint32_t cluster, std::uint32_t next);
    fat_status free_chain(std::uint32_t first);
    fat_status zero_cluster(std::uint32_t cluster);

    // Directories.
    std::uint32_t root_dir() const;
    std::uint32_t dir_of(std::uint32_t stored) const;
    std::uint32_t entry_cluster(const std::uint8_t* raw) const;
    void set_entry_cluster(std::uint8_t* raw, std::uint32_t cluster) const;
    fat_status entry_at(fat_search& where, std::uint64_t& offset);
    std::uint8_t* dir_sector(std::uint64_t sector);
    fat_status read_entry(std::uint64_t offset, std::uint8_t* entry);
    fat_status write_entry(std::uint64_t offset, const std::uint8_t* entry);
    fat_status resolve(std::string_view path, bool wildcards, resolved& out);
    fat_status lookup(std::uint32_t directory, const std::array<std::uint8_t, 11>& name,
                      found_entry& out);
    fat_status find_entry(std::string_view path, found_entry& found, bool& is_root);
    fat_status free_slot(std::uint32_t directory, std::uint64_t& offset);
    fat_status clear_entry(const found_entry& entry);
    fat_status clear_long_names(const found_entry& entry);
    fat_status drop_entry(const found_entry& entry);
    fat_status parent_entry(std::uint32_t directory, std::uint64_t& offset, std::uint8_t* raw);
    fat_status inside(std::uint32_t directory, std::uint32_t ancestor, bool& result);
    static std::string label_text(const std::uint8_t* stored);

    // File data.
    struct cluster_run;
    bool extend_run(cluster_run& run, std::uint32_t cluster, std::uint32_t start,
                    std::uint8_t* data, const std::uint8_t* source);
    bool finish_run(cluster_run& run, std::uint8_t* data, const std::uint8_t* source);
    fat_status seek_cluster(fat_file& file, std::uint32_t ordinal, bool extend);
    bool cluster_io(std::uint32_t cluster, std::uint32_t within, std::uint8_t* data,
                    const std::uint8_t* source, std::uint32_t count, bool past_end);
    fat_status put_bytes(fat_file& file, const std::uint8_t* source, std::uint32_t count,
                         std::uint32_t& done);
    fat_status set_size(fat_file& file, std::uint32_t size);
    fat_status write_file_entry(fat_file& file);

    fat_device& device_;
    std::uint64_t base_ = 0;  // byte offset of the volume in the image
    bool writable_ = false;
    std::string problem_;
    fat_kind kind_ = fat_kind::fat12;
    std::uint32_t sector_size_ = 512;
    std::uint32_t sectors_per_cluster_ = 1;
    std::uint32_t cluster_bytes_ = 512;
    std::uint32_t fat_start_ = 0;  // first sector of the FAT in use for reading
    std::uint32_t fat_sectors_ = 0;
    std::uint32_t fat_count_ = 0;
    std::uint32_t active_fat_ = 0;
    bool mirrored_ = true;
    std::uint32_t root_start_ = 0;  // FAT12/16: first sector of the fixed root
    std::uint32_t root_entries_ = 0;
    std::uint32_t root_cluster_ = 0;  // FAT32
    std::uint32_t data_start_ = 0;
    std::uint32_t total_sectors_ = 0;
    std::uint32_t cluster_count_ = 0;
    std::uint32_t max_cluster_ = 0;
    std::uint32_t fsinfo_sector_ = 0;  // 0: none
    std::uint8_t boot_label_[11] = {};

    bool free_known_ = false;  // free_count_ was counted (or kept since)
    bool free_hint_ = false;   // free_count_ came from FSInfo, not yet counted
    bool fsinfo_dirty_ = false;
    std::uint32_t free_count_ = 0;
    std::uint32_t next_free_ = 2;

    std::vector<fat_detail::fat_cache_slot> cache_;
    std::vector<std::uint8_t> cache_data_;
    std::vector<std::uint8_t> sector_buffer_;
    std::vector<std::uint8_t> zeros_;               // a cluster of zeros, made when first needed
    std::vector<std::uint64_t> dir_cache_sectors_;  // the directory sector each slot holds
    std::vector<std::uint64_t> dir_cache_used_;     // when each slot was last used
    std::uint64_t dir_cache_clock_ = 0;
    std::size_t dir_last_slot_ = 0;
    std::vector<std::uint8_t> dir_cache_;
    fat_stamp (*clock_)() = nullptr;
};
