// The volume: its boot sector, sector I/O inside its bounds, the FAT through a
// bounded cache, cluster chains followed with every link checked, and flush.
#include <algorithm>
#include <cstring>

#include "fat/fat_internal.h"

namespace {

// Line counts below are per sector size: 512-byte sectors give 512 slots in the FAT cache,
// 4,096-byte sectors give 64.
constexpr std::size_t FAT_CACHE_BYTES = 256 * 1024;  // whatever the size of the FAT
constexpr std::size_t DIR_CACHE_BYTES = 64 * 1024;   // a directory of 2,048 entries stays read
// A volume with this many clusters ends at cluster 0x0FFFFFF6, one below the FAT32 mark for a bad
// cluster, so a cluster number cannot be mistaken for a mark.
constexpr std::uint32_t FAT32_MAX_CLUSTERS = 0x0FFFFFF5;
constexpr std::uint32_t FSINFO_UNKNOWN = 0xFFFFFFFF;
constexpr std::uint32_t FSINFO_LEAD = 0x41615252;
constexpr std::uint32_t FSINFO_STRUCT = 0x61417272;
constexpr std::uint32_t FSINFO_TRAIL = 0xAA550000;

bool power_of_two(std::uint32_t n) {
    // Clearing the lowest set bit leaves zero only when one bit was set: 8 & 7 is 0, but 6 & 5 is
    // 4. Zero is ruled out first, because 0 & 0xFFFFFFFF would pass as well.
    return n != 0 && (n & (n - 1)) == 0;
}

}  // namespace

// Reads the first 512 bytes, which hold the fields mount uses whatever the sector size, and sizes
// the buffers only once mount has accepted that size. Until then cache_ is empty and fat_byte
// would divide by zero, so mount must read through read_sectors and not through the FAT cache. A
// failure leaves its reason in problem_.
fat_volume::fat_volume(fat_device& device, fat_location where, bool writable)
    : device_(device), base_(where.offset), writable_(writable) {
    std::uint8_t boot[512];
    if (!device_.read(base_, boot, sizeof boot)) {
        problem_ = "its boot sector cannot be read";
        return;
    }
    if (!mount(boot, where.length)) return;
    sector_buffer_.resize(sector_size_);
    const std::size_t dir_slots = std::max<std::size_t>(2, DIR_CACHE_BYTES / sector_size_);
    // UINT64_MAX marks a slot that holds no sector; forget_dir_sectors puts the same value back.
    dir_cache_sectors_.assign(dir_slots, UINT64_MAX);
    dir_cache_used_.assign(dir_slots, 0);
    dir_cache_.resize(dir_slots * sector_size_);
    const std::size_t slots = std::max<std::size_t>(2, FAT_CACHE_BYTES / sector_size_);
    cache_.resize(slots);
    cache_data_.resize(slots * sector_size_);
}

fat_volume::~fat_volume() {
    // The result of this flush is lost, so a caller that must know whether the last changes
    // reached the device calls flush itself first.
    if (ok() && writable_) flush();
}

// The fields of the boot sector, checked against each other and the image; the
// type comes from the cluster count alone, as the FAT rules decide it.
bool fat_volume::mount(const std::uint8_t* boot, std::uint64_t length) {
    sector_size_ = get16(boot + 11);
    sectors_per_cluster_ = boot[13];
    const std::uint32_t reserved = get16(boot + 14);
    fat_count_ = boot[16];
    root_entries_ = get16(boot + 17);
    // A zero in the 16-bit field means that the 32-bit field further on holds the value; the FAT
    // size below is read the same way.
    total_sectors_ = get16(boot + 19) != 0 ? get16(boot + 19) : get32(boot + 32);
    fat_sectors_ = get16(boot + 22) != 0 ? get16(boot + 22) : get32(boot + 36);
    // Later code rests on these checks: the sizes are divisors, and a sector of at least 512 bytes
    // keeps the FSInfo offsets, up to 511, inside the buffer.
    if (sector_size_ < 512 || sector_size_ > 4096 || !power_of_two(sector_size_) ||
        !power_of_two(sectors_per_cluster_) || reserved == 0 || fat_count_ == 0 ||
        fat_sectors_ == 0 || total_sectors_ == 0) {
        problem_ = "its boot sector has impossible fields";
        return false;
    }
    cluster_bytes_ = sector_size_ * sectors_per_cluster_;
    // Rounded up to whole sectors: 224 entries of 32 bytes are 7,168 bytes, or 14 sectors of 512.
    // A FAT32 volume has no entries here and gets 0.
    const std::uint32_t root_sectors = static_cast<std::uint32_t>(
        (root_entries_ * FAT_ENTRY_SIZE + sector_size_ - 1) / sector_size_);
    // Computed in 64 bits, since the number of FATs times a 32-bit size can overflow. Once it is
    // known to lie below total_sectors_, the narrowing to 32 bits and the 32-bit sum for
    // root_start_ lose nothing.
    const std::uint64_t data_start =
        reserved + std::uint64_t{fat_count_} * fat_sectors_ + root_sectors;
    if (data_start >= total_sectors_) {
        problem_ = "its boot sector leaves no room for data";
        return false;
    }
    if (std::uint64_t{total_sectors_} * sector_size_ > length) {
        problem_ = "it is larger than its partition";
        return false;
    }
    data_start_ = static_cast<std::uint32_t>(data_start);
    // Sectors at the end that do not fill a cluster are left out. A floppy of 2,880 sectors with 1
    // reserved, two FATs of 9 and 14 for the root starts its data at 33, which at one sector per
    // cluster gives 2,847 clusters and so FAT12.
    cluster_count_ = (total_sectors_ - data_start_) / sectors_per_cluster_;
    kind_ = cluster_count_ < 4085    ? fat_kind::fat12
            : cluster_count_ < 65525 ? fat_kind::fat16
                                     : fat_kind::fat32;
    if (cluster_count_ == 0 || cluster_count_ > FAT32_MAX_CLUSTERS) {
        problem_ = "its cluster count is impossible";
        return false;
    }
    // Clusters are numbered from 2, so the last one is the count plus 1, and the FAT needs
    // max_cluster_ + 1 entries.
    max_cluster_ = cluster_count_ + 1;
    const std::uint64_t fat_bytes = std::uint64_t{fat_sectors_} * sector_size_;
    // The size in bytes of entries 0 to max_cluster_. For FAT12 with 2,847 clusters that is 2,849
    // * 3 / 2 + 1 = 4,274 bytes, which fits in 9 sectors of 512 (4,608 bytes). Passing this check
    // means that fat_byte can reach the entry of every cluster in range.
    const std::uint64_t needed = kind_ == fat_kind::fat12
                                     ? (std::uint64_t{max_cluster_} + 1) * 3 / 2 + 1
                                 : kind_ == fat_kind::fat16 ? (std::uint64_t{max_cluster_} + 1) * 2
                                                            : (std::uint64_t{max_cluster_} + 1) * 4;
    if (fat_bytes < needed) {
        problem_ = "its FAT is too small for its clusters";
        return false;
    }
    fat_start_ = reserved;
    root_start_ = reserved + fat_count_ * fat_sectors_;
    const int label_at = kind_ == fat_kind::fat32 ? 71 : 43;
    const int signature_at = kind_ == fat_kind::fat32 ? 66 : 38;
    // The label field is present only when the signature byte before it is 0x29; otherwise
    // boot_label_ stays as it was.
    if (boot[signature_at] == 0x29) std::memcpy(boot_label_, boot + label_at, sizeof boot_label_);
    if (kind_ != fat_kind::fat32) {
        if (root_entries_ == 0) {
            problem_ = "it has no root directory";
            return false;
        }
        return true;
    }
    if (root_entries_ != 0) {
        problem_ = "its boot sector gives a fixed root to a FAT32 volume";
        return false;
    }
    root_cluster_ = get32(boot + 44);
    if (!valid_cluster(root_cluster_)) {
        problem_ = "its root directory lies outside the volume";
        return false;
    }
    const std::uint32_t flags = get16(boot + 40);
    if ((flags & 0x80) != 0) {  // mirroring off: only the active FAT is used
        mirrored_ = false;
        active_fat_ = flags & 0x0F;
        if (active_fat_ >= fat_count_) {
            problem_ = "its active FAT does not exist";
            return false;
        }
        // Only fat_start_ moves to the active copy. root_start_ still counts from the first FAT,
        // and write_fat_slot relies on that to find the reserved count again.
        fat_start_ = reserved + active_fat_ * fat_sectors_;
    }
    const std::uint32_t fsinfo = get16(boot + 48);
    std::vector<std::uint8_t> info(sector_size_);
    // FSInfo is optional: if a test fails, the volume still mounts, without a hint. Requiring the
    // sector to lie in the reserved area also keeps write_fsinfo from later overwriting the FAT or
    // data.
    if (fsinfo != 0 && fsinfo < reserved && read_sectors(fsinfo, info.data(), 1) &&
        get32(info.data()) == FSINFO_LEAD && get32(info.data() + 484) == FSINFO_STRUCT &&
        get32(info.data() + 508) == FSINFO_TRAIL) {
        fsinfo_sector_ = fsinfo;
        const std::uint32_t hint = get32(info.data() + 488);
        // A count above the number of clusters, FSINFO_UNKNOWN included, is ignored. An accepted
        // one only serves free_space; begin_change still counts the FAT before the first change.
        if (hint <= cluster_count_) {
            free_hint_ = true;
            free_count_ = hint;
        }
        const std::uint32_t next = get32(info.data() + 492);
        if (valid_cluster(next)) next_free_ = next;
    }
    return true;
}

// ---- Sectors ----

bool fat_volume::read_sectors(std::uint64_t sector, std::uint8_t* data, std::uint32_t count) {
    // Comparing with what remains after sector avoids the sum sector + count, and testing sector
    // first keeps the subtraction from wrapping.
    if (sector > total_sectors_ || count > total_sectors_ - sector)
        return false;  // stays in the volume
    return device_.read(base_ + sector * sector_size_, data, std::size_t{count} * sector_size_);
}

bool fat_volume::write_sectors(std::uint64_t sector, const std::uint8_t* data,
                               std::uint32_t count) {
    if (sector > total_sectors_ || count > total_sectors_ - sector) return false;
    // Done before the write, so that a write that fails partway leaves no old copy in the
    // directory cache either.
    forget_dir_sectors(sector, count);
    return device_.write(base_ + sector * sector_size_, data, std::size_t{count} * sector_size_);
}

// Directory sectors a write covers are read again when next needed.
void fat_volume::forget_dir_sectors(std::uint64_t sector, std::uint32_t count) {
    // An empty slot does not match: UINT64_MAX less a sector inside the volume is far larger than
    // any 32-bit count.
    for (std::uint64_t& held : dir_cache_sectors_)
        if (held >= sector && held - sector < count) held = UINT64_MAX;
}

std::uint64_t fat_volume::cluster_sector(std::uint32_t cluster) const {
    // The cluster must be at least 2, or the subtraction wraps. With data from sector 33 and 4
    // sectors per cluster, cluster 5 starts at 33 + 3 * 4 = 45.
    return data_start_ + std::uint64_t{cluster - 2} * sectors_per_cluster_;
}

fat_stamp fat_volume::now() const {
    return clock_ != nullptr ? clock_() : fat_stamp{};
}

fat_status fat_volume::check_writable() const {
    if (!ok()) return fat_status::read_fault;
    return writable_ ? fat_status::ok : fat_status::write_protected;
}

// ---- The FAT ----

// A FAT sector maps to one cache slot (sector modulo the slot count), so a
// walk along the FAT keeps as many sectors as there are slots.
std::uint8_t* fat_volume::fat_byte(std::uint32_t offset, bool for_write) {
    // This sector counts from the start of the FAT, as does the number kept in the slot;
    // fat_start_ is added only for the read. The pointer returned is good only until another FAT
    // sector takes the same slot.
    const std::uint32_t sector = offset / sector_size_;
    if (sector >= fat_sectors_) return nullptr;
    const std::size_t slot = sector % cache_.size();
    std::uint8_t* data = cache_data_.data() + slot * sector_size_;
    if (cache_[slot].sector != sector) {
        // The old sector must be on the device before its slot is reused. If that write fails, the
        // slot stays dirty with its data, and a later call can try again.
        if (cache_[slot].dirty && !write_fat_slot(slot)) return nullptr;
        // Reset before the read, because a failed read may leave the buffer partly overwritten,
        // and the slot must not go on claiming its old sector.
        cache_[slot] = {};
        if (!read_sectors(fat_start_ + sector, data, 1)) return nullptr;
        cache_[slot].sector = sector;
    }
    // Marked before the byte changes, since the caller stores through the returned pointer and
    // does not report back.
    if (for_write) cache_[slot].dirty = true;
    return data + offset % sector_size_;
}

// Writes a changed FAT sector to every copy (the active one only when
// mirroring is off).
bool fat_volume::write_fat_slot(std::size_t slot) {
    const std::uint8_t* data = cache_data_.data() + slot * sector_size_;
    // Worked out from root_start_, because fat_start_ points at the active copy when mirroring is
    // off.
    const std::uint32_t reserved = root_start_ - fat_count_ * fat_sectors_;
    for (std::uint32_t copy = 0; copy < fat_count_; ++copy) {
        if (!mirrored_ && copy != active_fat_) continue;
        if (!write_sectors(reserved + copy * fat_sectors_ + cache_[slot].sector, data, 1))
            return false;
    }
    // Cleared only after the last copy is written. A failure in between leaves the slot dirty, so
    // the next attempt writes the copies again from the first.
    cache_[slot].dirty = false;
    return true;
}

bool fat_volume::flush_fat() {
    for (std::size_t slot = 0; slot < cache_.size(); ++slot)
        if (cache_[slot].dirty && !write_fat_slot(slot)) return false;
    return true;
}

bool fat_volume::fat_get(std::uint32_t cluster, std::uint32_t& value) {
    if (kind_ == fat_kind::fat12) {
        // Two 12-bit entries share three bytes, so an entry starts at one and a half times its
        // number. Clusters 4 and 5 start at bytes 6 and 7 and share byte 7. If the two bytes read
        // are 34h 12h, the pair is 1234h: an even cluster takes 234h, an odd one 123h.
        const std::uint32_t at = cluster + cluster / 2;
        const std::uint8_t* low = fat_byte(at, false);
        if (low == nullptr) return false;
        // Copied before the next fat_byte call, which may load another sector. For cluster 341 the
        // two bytes are 511 and 512, on either side of a 512-byte sector's end.
        const std::uint32_t first = *low;
        const std::uint8_t* high = fat_byte(at + 1, false);  // may lie in the next sector
        if (high == nullptr) return false;
        const std::uint32_t pair = first | (std::uint32_t{*high} << 8);
        value = (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
        return true;
    }
    const std::uint32_t width = kind_ == fat_kind::fat16 ? 2 : 4;
    const std::uint8_t* p = fat_byte(cluster * width, false);  // entries never straddle sectors
    if (p == nullptr) return false;
    // The mask applies to FAT32 alone; its entries use 28 bits, and the top four are dropped so
    // that comparisons with 0 and the end marks hold.
    value = width == 2 ? get16(p) : get32(p) & 0x0FFFFFFF;
    return true;
}

bool fat_volume::fat_set(std::uint32_t cluster, std::uint32_t value) {
    if (kind_ == fat_kind::fat12) {
        // The nibble that belongs to the neighbouring entry must survive. Storing ABCh in odd
        // cluster 5 puts C in the high nibble of byte 7 and ABh in byte 8; in even cluster 4 it
        // puts BCh in byte 6 and A in the low nibble of byte 7.
        const std::uint32_t at = cluster + cluster / 2;
        std::uint8_t* low = fat_byte(at, true);
        if (low == nullptr) return false;
        if ((cluster & 1) != 0)
            *low = static_cast<std::uint8_t>((*low & 0x0F) | ((value << 4) & 0xF0));
        else
            *low = static_cast<std::uint8_t>(value);
        std::uint8_t* high = fat_byte(at + 1, true);
        if (high == nullptr) return false;
        if ((cluster & 1) != 0)
            *high = static_cast<std::uint8_t>(value >> 4);
        else
            *high = static_cast<std::uint8_t>((*high & 0xF0) | ((value >> 8) & 0x0F));
        return true;
    }
    if (kind_ == fat_kind::fat16) {
        std::uint8_t* p = fat_byte(cluster * 2, true);
        if (p == nullptr) return false;
        put16(p, value);
        return true;
    }
    std::uint8_t* p = fat_byte(cluster * 4, true);
    if (p == nullptr) return false;
    put32(p,
          (get32(p) & 0xF0000000) | (value & 0x0FFFFFFF));  // the top four bits are kept as found
    return true;
}

bool fat_volume::is_end(std::uint32_t value) const {
    // Each type has eight end values, and disks may carry any of them, so the test is a range
    // although end_mark writes only the highest.
    switch (kind_) {
        case fat_kind::fat12:
            return value >= 0xFF8;
        case fat_kind::fat16:
            return value >= 0xFFF8;
        case fat_kind::fat32:
            return value >= 0x0FFFFFF8;
    }
    return true;
}

std::uint32_t fat_volume::end_mark() const {
    switch (kind_) {
        case fat_kind::fat12:
            return 0xFFF;
        case fat_kind::fat16:
            return 0xFFFF;
        case fat_kind::fat32:
            return 0x0FFFFFFF;
    }
    return 0xFFF;
}

// The cluster after `cluster`, or end; a link to a free, reserved, bad or
// missing cluster is damage.
fat_status fat_volume::next_cluster(std::uint32_t cluster, std::uint32_t& next, bool& end) {
    std::uint32_t value = 0;
    if (!valid_cluster(cluster) || !fat_get(cluster, value)) return fat_status::read_fault;
    // At the end of a chain, next receives the end mark itself and not a cluster, so callers must
    // look at end before they use next. When a fault is returned, next is unchanged.
    end = is_end(value);
    if (!end && !valid_cluster(value)) return fat_status::read_fault;
    next = value;
    return fat_status::ok;
}

// The number of distinct clusters of a chain before it ends, loops or breaks
// (Brent's cycle search, so a loop costs steps in proportion to its length,
// not to the size of the volume). ok only for a chain that ends.
fat_status fat_volume::chain_length(std::uint32_t first, std::uint32_t& length) {
    length = 0;
    // An empty file has first cluster 0: no clusters, and no damage.
    if (first == 0) return fat_status::ok;
    if (!valid_cluster(first)) return fat_status::read_fault;
    std::uint32_t cluster = first;
    std::uint32_t tortoise = first;
    std::uint32_t power = 1;
    std::uint32_t lap = 1;
    length = 1;
    for (;;) {
        std::uint32_t next = 0;
        bool end = false;
        if (const fat_status status = next_cluster(cluster, next, end); status != fat_status::ok)
            return status;
        if (end) return fat_status::ok;
        // The tortoise jumps to the current cluster after 1, 2, 4, ... steps, and lap counts the
        // steps since. Once it stands inside a loop and the stretch is long enough, cluster meets
        // it again and lap is the loop's length. For 2, 3, 4, 5 and back to 3, it stops at 4 and
        // the meeting comes with lap at 3.
        if (power == lap) {
            tortoise = cluster;
            power *= 2;
            lap = 0;
        }
        cluster = next;
        ++lap;
        ++length;
        if (cluster == tortoise) break;
        if (length > cluster_count_) return fat_status::read_fault;
    }
    // A loop of `lap` clusters: the clusters before its first repeat are the
    // loop's start plus its length.
    std::uint32_t ahead = first;
    // Puts ahead one whole loop in front, so that the two walkers below meet at the loop's first
    // cluster. In the same chain ahead starts at 5 and behind at 2; one step brings both to 3, so
    // the length is 1 + 3 = 4. The statuses are not tested, as these links were followed above;
    // the bound on start ends the search if one cannot be read again.
    for (std::uint32_t i = 0; i < lap; ++i) {
        bool end = false;
        next_cluster(ahead, ahead, end);
    }
    std::uint32_t behind = first;
    std::uint32_t start = 0;
    while (behind != ahead && start <= cluster_count_) {
        bool end = false;
        next_cluster(behind, behind, end);
        next_cluster(ahead, ahead, end);
        ++start;
    }
    length = start + lap;
    return fat_status::read_fault;
}

fat_status fat_volume::chain_last(std::uint32_t first, std::uint32_t& last, std::uint32_t& length) {
    // The whole chain is checked before it is walked again, so a damaged one yields no last
    // cluster. An empty chain returns ok with last and length both 0, which the caller must tell
    // apart from a real cluster.
    if (const fat_status status = chain_length(first, length); status != fat_status::ok)
        return status;
    last = first;
    for (std::uint32_t i = 1; i < length; ++i) {
        bool end = false;
        if (const fat_status status = next_cluster(last, last, end); status != fat_status::ok)
            return status;
    }
    return fat_status::ok;
}

fat_status fat_volume::count_free() {
    std::uint32_t count = 0;
    // Goes through the cache, so changes not yet flushed are counted too. Only an entry of 0 is
    // free; bad clusters are not. The members are set after the full scan, and a read fault leaves
    // them as they were.
    for (std::uint32_t cluster = 2; cluster <= max_cluster_; ++cluster) {
        std::uint32_t value = 0;
        if (!fat_get(cluster, value)) return fat_status::read_fault;
        if (value == 0) ++count;
    }
    free_count_ = count;
    free_known_ = true;
    free_hint_ = false;
    return fat_status::ok;
}

// Before the first change of the FAT: the free count is counted, and the
// FSInfo hint on the disk is marked unknown until flush writes the right one,
// so a program stopped in between never leaves a wrong hint behind.
fat_status fat_volume::begin_change() {
    // Counting comes before the FSInfo write, so a FAT that cannot be read stops the change with
    // that sector untouched. Later calls do nothing until flush clears fsinfo_dirty_.
    if (!free_known_)
        if (const fat_status status = count_free(); status != fat_status::ok) return status;
    if (fsinfo_sector_ != 0 && !fsinfo_dirty_) {
        if (!write_fsinfo(FSINFO_UNKNOWN)) return fat_status::write_fault;
        fsinfo_dirty_ = true;
    }
    return fat_status::ok;
}

bool fat_volume::write_fsinfo(std::uint32_t free_count) {
    std::vector<std::uint8_t> info(sector_size_);
    // The sector is read first so that its signatures and other bytes are written back as they
    // were. An unknown count makes the next-free field unknown too.
    if (!read_sectors(fsinfo_sector_, info.data(), 1)) return false;
    put32(info.data() + 488, free_count);
    put32(info.data() + 492, free_count == FSINFO_UNKNOWN ? FSINFO_UNKNOWN : next_free_);
    return write_sectors(fsinfo_sector_, info.data(), 1);
}

// A free cluster, marked as the end of a chain of its own; the caller links it
// after writing what it holds.
fat_status fat_volume::allocate(std::uint32_t& cluster) {
    if (const fat_status status = begin_change(); status != fat_status::ok) return status;
    if (free_count_ == 0) return fat_status::disk_full;
    if (!valid_cluster(next_free_)) next_free_ = 2;
    // The search starts where the last one stopped and wraps from max_cluster_ to 2. With clusters
    // 2 to 11 and next_free_ at 9, it tries 9, 10, 11, then 2 to 8, so cluster_count_ steps visit
    // each cluster once.
    for (std::uint32_t step = 0, candidate = next_free_; step < cluster_count_; ++step) {
        std::uint32_t value = 0;
        if (!fat_get(candidate, value)) return fat_status::read_fault;
        if (value == 0) {
            // The mark goes in at once, so a second allocate before the caller links this cluster
            // cannot hand it out again.
            if (!fat_set(candidate, end_mark())) return fat_status::write_fault;
            --free_count_;
            cluster = candidate;
            next_free_ = candidate == max_cluster_ ? 2 : candidate + 1;
            return fat_status::ok;
        }
        candidate = candidate == max_cluster_ ? 2 : candidate + 1;
    }
    // Later calls then return disk_full without another scan, until free_chain raises the count.
    free_count_ = 0;  // the count was wrong: none is free
    return fat_status::disk_full;
}

fat_status fat_volume::link(std::uint32_t cluster, std::uint32_t next) {
    // The free count and FSInfo are not touched here, and begin_change is not called.
    return fat_set(cluster, next) ? fat_status::ok : fat_status::write_fault;
}

// Frees a chain that chain_last found whole.
fat_status fat_volume::free_chain(std::uint32_t first) {
    if (first == 0) return fat_status::ok;
    if (const fat_status status = begin_change(); status != fat_status::ok) return status;
    for (std::uint32_t cluster = first, steps = 0;; ++steps) {
        std::uint32_t next = 0;
        bool end = false;
        if (steps >= cluster_count_) return fat_status::read_fault;
        // The link must be read before the entry is cleared, because clearing it erases the way to
        // the rest. After a fault, the clusters already freed stay free and counted, and the
        // remainder of the chain stays allocated.
        if (const fat_status status = next_cluster(cluster, next, end); status != fat_status::ok)
            return status;
        if (!fat_set(cluster, 0)) return fat_status::write_fault;
        ++free_count_;
        if (end) return fat_status::ok;
        cluster = next;
    }
}

fat_status fat_volume::zero_cluster(std::uint32_t cluster) {
    // This overwrites sector_buffer_, so nothing still needed may be in it when a cluster is
    // cleared.
    std::fill(sector_buffer_.begin(), sector_buffer_.end(), 0);
    const std::uint64_t first = cluster_sector(cluster);
    for (std::uint32_t i = 0; i < sectors_per_cluster_; ++i)
        if (!write_sectors(first + i, sector_buffer_.data(), 1)) return fat_status::write_fault;
    return fat_status::ok;
}

fat_space fat_volume::free_space() {
    if (!ok()) return {};
    // The hint from FSInfo is enough here and saves reading the whole FAT. If counting fails, no
    // space is reported as free, and the next call counts again.
    if (!free_known_ && !free_hint_ && count_free() != fat_status::ok) free_count_ = 0;
    return {sectors_per_cluster_, free_count_, sector_size_, cluster_count_};
}

fat_status fat_volume::flush() {
    if (!ok()) return fat_status::read_fault;
    if (!writable_) return fat_status::ok;
    // The FAT goes out before the count that describes it, and the device is flushed last so that
    // it covers both. If the FAT cannot be written, the count on the disk stays marked unknown.
    if (!flush_fat()) return fat_status::write_fault;
    if (fsinfo_dirty_) {
        if (!write_fsinfo(free_known_ ? free_count_ : FSINFO_UNKNOWN))
            return fat_status::write_fault;
        // With the right count on the disk, the next change must mark it unknown again, and
        // clearing this flag makes begin_change do so.
        fsinfo_dirty_ = false;
    }
    return device_.flush() ? fat_status::ok : fat_status::write_fault;
}
