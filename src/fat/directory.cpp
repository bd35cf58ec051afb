// Directories: entries read and written in place, paths resolved, searches,
// and the services that change entries (delete, rename, make and remove
// directories, attributes). Each writes in the order that leaves the volume
// sound when the program stops between two writes.
#include <algorithm>
#include <cstring>

#include "fat/fat_internal.h"

namespace {

// Turns DOS paths into directory slots on a FAT volume and changes those slots. A directory is
// known by its first cluster, with 0 for the fixed root area of kinds other than FAT32. entry_at
// turns a directory and an index into a byte offset, and read_entry and write_entry move one entry
// at that offset through the sector cache. resolve reduces a path to a parent directory and a
// packed name, lookup finds that name's slot and its long-name slots, and the services that change
// entries build on both once check_writable has agreed.
constexpr std::uint32_t MAX_DEPTH = 4096;  // a parent chain longer than this loops

// The result does not depend on the caller's buffer afterwards, since the raw bytes are copied
// along with the decoded fields; raw must hold a whole entry. The location is the byte offset from
// entry_at, not a cluster.
fat_entry entry_of(const std::uint8_t* raw, std::uint64_t location) {
    fat_entry found;
    found.location = location;
    found.name = fat_unpack_name(raw);
    found.attributes = raw[ENTRY_ATTRIBUTES];
    found.stamp = {get16(raw + ENTRY_TIME), get16(raw + ENTRY_DATE)};
    found.size = get32(raw + ENTRY_SIZE);
    std::copy(raw, raw + FAT_ENTRY_SIZE, found.raw.begin());
    return found;
}

// The top two attribute bits are masked off before the comparison. A long-name entry also carries
// the volume bit, so scans must make this test before they take that bit for a label.
bool is_long_name(const std::uint8_t* raw) {
    return (raw[ENTRY_ATTRIBUTES] & 0x3F) == FAT_LONG_NAME;
}

}  // namespace

// The 0 is no cluster number: entry_at takes it as the sign to use the fixed root area, which has
// no chain.
std::uint32_t fat_volume::root_dir() const {
    return kind_ == fat_kind::fat32 ? root_cluster_ : 0;
}

// A ".." that leads to the root is stored as 0 even on FAT32, as make_dir and rename write it.
// Mapping it here lets callers compare directories with root_dir(): with a FAT32 root at cluster
// 2, a stored 0 becomes 2.
std::uint32_t fat_volume::dir_of(std::uint32_t stored) const {
    return stored == 0 ? root_dir() : stored;
}

// Only FAT32 uses the high half; elsewhere its bytes are ignored, whatever they hold. High 0x0001
// and low 0x0005 give 0x10005 on FAT32 and 5 on the other kinds.
std::uint32_t fat_volume::entry_cluster(const std::uint8_t* raw) const {
    const std::uint32_t high = kind_ == fat_kind::fat32 ? get16(raw + ENTRY_CLUSTER_HIGH) : 0;
    return get16(raw + ENTRY_CLUSTER_LOW) | (high << 16);
}

// Changes only the caller's copy of the entry; the volume sees it when write_entry is called.
void fat_volume::set_entry_cluster(std::uint8_t* raw, std::uint32_t cluster) const {
    put16(raw + ENTRY_CLUSTER_LOW, cluster);
    put16(raw + ENTRY_CLUSTER_HIGH, kind_ == fat_kind::fat32 ? cluster >> 16 : 0);
}

// The byte offset of entry where.index, following the directory's chain from
// where it stood; no_more_files past the end of the directory.
fat_status fat_volume::entry_at(fat_search& where, std::uint64_t& offset) {
    // The fixed root is one contiguous run of sectors with a set number of entries, so its offset
    // is plain arithmetic and the cursor fields stay unused.
    if (kind_ != fat_kind::fat32 && where.directory == 0) {
        if (where.index >= root_entries_) return fat_status::no_more_files;
        offset = base_ + std::uint64_t{root_start_} * sector_size_ +
                 std::uint64_t{where.index} * FAT_ENTRY_SIZE;
        return fat_status::ok;
    }
    // With 4096-byte clusters a cluster holds 128 entries, so index 300 is slot 44 of the cluster
    // with ordinal 2.
    const auto per_cluster = static_cast<std::uint32_t>(cluster_bytes_ / FAT_ENTRY_SIZE);
    const std::uint32_t wanted = where.index / per_cluster;
    // where.cluster and where.ordinal remember how far the chain was followed, so a scan with
    // rising indexes does not walk it from the start each time. The chain only leads forward: a
    // fresh cursor, or an index in an earlier cluster, starts again at the first cluster.
    if (where.cluster == 0 || where.ordinal > wanted) {
        if (!valid_cluster(where.directory)) return fat_status::read_fault;
        where.cluster = where.directory;
        where.ordinal = 0;
    }
    while (where.ordinal < wanted) {
        std::uint32_t next = 0;
        bool end = false;
        if (const fat_status status = next_cluster(where.cluster, next, end);
            status != fat_status::ok)
            return status;
        // where.cluster is left on the last cluster of the chain here; free_slot relies on that to
        // link a new one behind it.
        if (end) return fat_status::no_more_files;
        where.cluster = next;
        ++where.ordinal;
    }
    // The scans that call this count the index up with no bound of their own, and a looping chain
    // never reports an end.
    if (where.index >= MAX_DIRECTORY_ENTRIES) return fat_status::read_fault;  // its chain loops
    offset = base_ + cluster_sector(where.cluster) * sector_size_ +
             std::uint64_t{where.index % per_cluster} * FAT_ENTRY_SIZE;
    return fat_status::ok;
}

// A directory sector through the directory cache, read on a miss into the
// slot used longest ago; nullptr when it cannot be read. Entries are read 16
// or more to a sector, so the slot of the last one is looked at first.
std::uint8_t* fat_volume::dir_sector(std::uint64_t sector) {
    // The pointer returned stays good only until a later miss reuses the slot, so callers copy
    // from it or write it out at once.
    std::size_t slot = dir_last_slot_;
    if (dir_cache_sectors_[slot] != sector) {
        std::size_t oldest = 0;
        // A hit breaks out with slot on the match; a full pass leaves slot equal to the size,
        // which marks the miss, and oldest on the smallest use stamp.
        for (slot = 0; slot < dir_cache_sectors_.size(); ++slot) {
            if (dir_cache_sectors_[slot] == sector) break;
            if (dir_cache_used_[slot] < dir_cache_used_[oldest]) oldest = slot;
        }
        if (slot == dir_cache_sectors_.size()) {
            slot = oldest;
            // The slot gives up its old sector number before the read, because a failed read may
            // have overwritten part of the buffer, and that must not be served later as the old
            // sector.
            dir_cache_sectors_[slot] = UINT64_MAX;
            if (!read_sectors(sector, dir_cache_.data() + slot * sector_size_, 1)) return nullptr;
            dir_cache_sectors_[slot] = sector;
        }
    }
    // The clock rises on every access, hit or miss, so the smallest stamp belongs to the slot
    // unused for longest.
    dir_cache_used_[slot] = ++dir_cache_clock_;
    dir_last_slot_ = slot;
    return dir_cache_.data() + slot * sector_size_;
}

fat_status fat_volume::read_entry(std::uint64_t offset, std::uint8_t* entry) {
    // Sectors are counted from base_, so it is taken off first: 1056 bytes past base_ with
    // 512-byte sectors is sector 2, byte 32. Entries are aligned to their own size, so none
    // crosses into the next sector.
    const std::uint8_t* data = dir_sector((offset - base_) / sector_size_);
    if (data == nullptr) return fat_status::read_fault;
    std::memcpy(entry, data + (offset - base_) % sector_size_, FAT_ENTRY_SIZE);
    return fat_status::ok;
}

fat_status fat_volume::write_entry(std::uint64_t offset, const std::uint8_t* entry) {
    const std::uint64_t sector = (offset - base_) / sector_size_;
    // The device is written in whole sectors, so the neighbouring entries must be in the buffer
    // before this one is replaced.
    std::uint8_t* data = dir_sector(sector);
    if (data == nullptr) return fat_status::read_fault;
    std::memcpy(data + (offset - base_) % sector_size_, entry, FAT_ENTRY_SIZE);
    if (!write_sectors(sector, data, 1)) return fat_status::write_fault;
    // dir_last_slot_ is still the slot dir_sector chose above and its buffer holds the bytes just
    // written, so it can be claimed again without a read.
    dir_cache_sectors_[dir_last_slot_] = sector;  // the write dropped it
    return fat_status::ok;
}

// Every component but the last must be a directory; the last is packed (with
// wildcards when asked) and left for the caller to look up.
fat_status fat_volume::resolve(std::string_view path, bool wildcards, resolved& out) {
    if (!ok()) return fat_status::read_fault;  // no volume to look in
    // The directories entered so far, root first. A ".." in the path pops this stack instead of
    // reading the ".." entry on the volume.
    std::vector<std::uint32_t> directories{root_dir()};
    out = {};
    out.parent = root_dir();
    // An empty path, or one made of separators only, never enters the loop's work and so names the
    // root itself.
    out.target_is_directory = true;
    while (!path.empty()) {
        const std::size_t cut = path.find_first_of("\\/");
        const std::string_view part = path.substr(0, cut);
        path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
        if (part.empty()) continue;
        // Trailing separators do not make another component: in "A\B\" the part B is already the
        // last, so it comes back as a name to look up and not as a directory entered.
        const bool last = path.find_first_not_of("\\/") == std::string_view::npos;
        out.target_is_directory = false;
        if (part == "." || part == "..") {
            if (part == "..") {
                // The stack holds only the root here, and nothing lies above it.
                if (directories.size() == 1) return fat_status::path_not_found;
                directories.pop_back();
            }
            out.parent = directories.back();
            out.target_is_directory = true;
            continue;
        }
        fat_name name{};
        // The status tells the caller which part was bad: file_not_found means the last name could
        // not be packed, path_not_found that an earlier one could not. rename and make_dir depend
        // on the difference.
        if (!fat_pack_name(part, wildcards && last, name))
            return last ? fat_status::file_not_found : fat_status::path_not_found;
        // Success says nothing about whether the name exists; only the directories before it have
        // been checked.
        if (last) {
            out.parent = directories.back();
            out.name = name;
            return fat_status::ok;
        }
        found_entry found;
        const fat_status status = lookup(directories.back(), name, found);
        // A missing directory on the way is a fault of the path, not of the file asked for.
        if (status == fat_status::file_not_found) return fat_status::path_not_found;
        if (status != fat_status::ok) return status;
        if ((found.raw[ENTRY_ATTRIBUTES] & FAT_DIRECTORY) == 0) return fat_status::path_not_found;
        if (directories.size() > MAX_DEPTH) return fat_status::path_not_found;
        directories.push_back(dir_of(entry_cluster(found.raw.data())));
        out.parent = directories.back();
        out.target_is_directory = true;
    }
    return fat_status::ok;
}

// The entry of that name, with the long-name entries just before it whose
// ordinals count down to it and whose checksum is its own.
fat_status fat_volume::lookup(std::uint32_t directory, const fat_name& name, found_entry& out) {
    fat_search where;
    where.directory = directory;
    // Offsets of the long-name entries collected so far, in the order they lie on the volume,
    // which is highest ordinal first.
    std::vector<std::uint64_t> run;
    int expected = -1;
    std::uint8_t checksum = 0;
    for (;; ++where.index) {
        std::uint64_t offset = 0;
        const fat_status status = entry_at(where, offset);
        if (status == fat_status::no_more_files) return fat_status::file_not_found;
        if (status != fat_status::ok) return status;
        std::uint8_t raw[FAT_ENTRY_SIZE];
        if (const fat_status read = read_entry(offset, raw); read != fat_status::ok) return read;
        // The end mark closes the directory, so whatever bytes follow it are not looked at.
        if (raw[0] == ENTRY_END) return fat_status::file_not_found;
        // Long-name entries must lie directly before their 8.3 entry, so a deleted slot in between
        // breaks the run.
        if (raw[0] == ENTRY_DELETED) {
            run.clear();
            continue;
        }
        if (is_long_name(raw)) {
            const int ordinal = raw[0] & 0x3F;
            // The entry flagged as last comes first on the volume. For a name of three parts it
            // sets expected to 2, the parts 2 and 1 bring it down to 0, and 0 at the 8.3 entry
            // means the run is complete.
            if ((raw[0] & LONG_NAME_LAST) != 0 && ordinal >= 1) {
                run.assign(1, offset);
                expected = ordinal - 1;
                checksum = raw[LONG_NAME_CHECKSUM];
            } else if (!run.empty() && ordinal == expected && ordinal >= 1 &&
                       raw[LONG_NAME_CHECKSUM] == checksum) {
                run.push_back(offset);
                --expected;
            } else {
                // A part out of step discards the whole run, and with run empty later parts are
                // passed over until another flagged one starts afresh.
                run.clear();
            }
            continue;
        }
        // A volume label with the same 11 bytes is no file and must not be found under this name.
        if ((raw[ENTRY_ATTRIBUTES] & FAT_VOLUME) == 0 &&
            std::memcmp(raw, name.data(), name.size()) == 0) {
            out.offset = offset;
            std::copy(raw, raw + FAT_ENTRY_SIZE, out.raw.begin());
            out.long_names.clear();
            // An incomplete run, or one whose checksum belongs to another name, is left out, so
            // clearing this entry does not delete slots that are not its own.
            if (!run.empty() && expected == 0 && checksum == fat_long_name_checksum(raw))
                out.long_names = run;
            return fat_status::ok;
        }
        // This 8.3 entry was another name, and any run before it belonged to that one.
        run.clear();
    }
}

// A free entry of the directory: a deleted one, or the end; a chained
// directory grows by a zeroed cluster, written before the FAT links it.
fat_status fat_volume::free_slot(std::uint32_t directory, std::uint64_t& offset) {
    // The slot found is not reserved: until the caller writes an entry there, another call can
    // return the same offset.
    fat_search where;
    where.directory = directory;
    for (;; ++where.index) {
        const fat_status status = entry_at(where, offset);
        if (status == fat_status::no_more_files) break;
        if (status != fat_status::ok) return status;
        std::uint8_t raw[FAT_ENTRY_SIZE];
        if (const fat_status read = read_entry(offset, raw); read != fat_status::ok) return read;
        if (raw[0] == ENTRY_END || raw[0] == ENTRY_DELETED) return fat_status::ok;
    }
    if (where.directory == 0 && kind_ != fat_kind::fat32)
        return fat_status::access_denied;  // the root is full
    // entry_at has reported the end exactly at the limit; entries in a further cluster would lie
    // at indexes it refuses.
    if (where.index >= MAX_DIRECTORY_ENTRIES) return fat_status::access_denied;
    std::uint32_t cluster = 0;
    // The cluster is zeroed before it is linked because old file data in it would otherwise be
    // read as directory entries. The link goes behind where.cluster, the chain's last cluster as
    // entry_at left it.
    if (const fat_status status = allocate(cluster); status != fat_status::ok) return status;
    if (const fat_status status = zero_cluster(cluster); status != fat_status::ok) return status;
    if (const fat_status status = link(where.cluster, cluster); status != fat_status::ok)
        return status;
    offset = base_ + cluster_sector(cluster) * sector_size_;
    return fat_status::ok;
}

// The 8.3 entry goes first, then its long-name entries, so none is left
// pointing at a chain that is about to be freed.
fat_status fat_volume::clear_entry(const found_entry& entry) {
    std::uint8_t raw[FAT_ENTRY_SIZE];
    std::copy(entry.raw.begin(), entry.raw.end(), raw);
    // Only the first name byte changes on the volume; the rest of the entry is written back as it
    // was found.
    raw[0] = ENTRY_DELETED;
    if (const fat_status status = write_entry(entry.offset, raw); status != fat_status::ok)
        return status;
    return clear_long_names(entry);
}

fat_status fat_volume::clear_long_names(const found_entry& entry) {
    std::uint8_t raw[FAT_ENTRY_SIZE];
    for (const std::uint64_t offset : entry.long_names) {
        // found_entry keeps only the offsets of the long-name entries, so each is read again
        // before it is marked. With no long name the loop does nothing and the result is ok.
        if (const fat_status status = read_entry(offset, raw); status != fat_status::ok)
            return status;
        raw[0] = ENTRY_DELETED;
        if (const fat_status status = write_entry(offset, raw); status != fat_status::ok)
            return status;
    }
    return fat_status::ok;
}

fat_status fat_volume::find_first(std::string_view pattern, int attributes, fat_search& search,
                                  fat_entry& found) {
    search = {};
    resolved where;
    if (const fat_status status = resolve(pattern, true, where); status != fat_status::ok)
        return status;
    // A pattern that ends in the root, "." or ".." has no name to match, so the search ends before
    // it starts.
    if (where.target_is_directory) return fat_status::no_more_files;
    search.directory = where.parent;
    search.pattern = where.name;
    search.attributes = static_cast<std::uint8_t>(attributes);
    search.done = false;
    return find_next(search, found);
}

fat_status fat_volume::find_next(fat_search& search, fat_entry& found) {
    // Entries with these attributes show up only when the search asks for them: asking for
    // FAT_HIDDEN finds plain and hidden files but no system files or directories. Read-only and
    // archive never keep an entry out.
    constexpr int SEARCHED = FAT_HIDDEN | FAT_SYSTEM | FAT_DIRECTORY;
    // Labels are found only when the volume bit is asked for alone; combined with other bits the
    // search returns files and skips labels.
    const bool label_search = search.attributes == FAT_VOLUME;
    if (!ok()) search.done = true;
    while (!search.done) {
        std::uint64_t offset = 0;
        fat_status status = entry_at(search, offset);
        std::uint8_t raw[FAT_ENTRY_SIZE];
        if (status == fat_status::ok) status = read_entry(offset, raw);
        if (status == fat_status::ok && raw[0] == ENTRY_END) status = fat_status::no_more_files;
        if (status != fat_status::ok) {
            // The end and a fault both close the search, so a further call returns no_more_files
            // and does not try the faulty place again.
            search.done = true;
            return status;
        }
        // The index moves on before the filters, so a skipped entry cannot be met again and the
        // next call resumes behind the entry returned.
        ++search.index;
        const int attributes = raw[ENTRY_ATTRIBUTES];
        if (raw[0] == ENTRY_DELETED || is_long_name(raw)) continue;
        // A label search drops everything that is not a label, and every other search drops the
        // labels.
        if (((attributes & FAT_VOLUME) != 0) != label_search) continue;
        if (!label_search && (attributes & SEARCHED & ~search.attributes) != 0) continue;
        if (!fat_name_matches(raw, search.pattern)) continue;
        found = entry_of(raw, offset);
        // A label is 11 characters of running text, not a name and an extension.
        if (label_search) found.name = label_text(raw);
        return fat_status::ok;
    }
    return fat_status::no_more_files;
}

std::string fat_volume::label_text(const std::uint8_t* stored) {
    std::string text(reinterpret_cast<const char*>(stored), 11);
    // For text that is all blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the
    // whole string is erased and an empty label results.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string fat_volume::label() {
    if (!ok()) return {};
    fat_search search;
    search.directory = root_dir();
    // The search is set up by hand because find_first needs a path; eleven question marks stand
    // for any label in the root directory.
    search.pattern.fill('?');
    search.attributes = FAT_VOLUME;
    search.done = false;
    fat_entry found;
    if (find_next(search, found) == fat_status::ok) return found.name;
    // Without a label entry in the root the boot sector's copy is used. "NO NAME" is what
    // formatting writes there for a volume without a label, so it counts as none.
    const std::string text = label_text(boot_label_);
    return text == "NO NAME" || text.empty() || boot_label_[0] == 0 ? std::string{} : text;
}

fat_status fat_volume::find_entry(std::string_view path, found_entry& found, bool& is_root) {
    resolved where;
    is_root = false;
    if (const fat_status status = resolve(path, false, where); status != fat_status::ok)
        return status;
    if (where.target_is_directory) {
        // A path such as "SUB\.." also ends here. The root has no entry of its own, so found is
        // left unfilled and callers have to look at is_root.
        if (where.parent == root_dir()) {
            is_root = true;
            return fat_status::ok;
        }
        // "SUB\." and the like: the directory's own entry is found through its parent
        return fat_status::access_denied;
    }
    return lookup(where.parent, where.name, found);
}

fat_status fat_volume::stat(std::string_view path, fat_entry& found) {
    found_entry entry;
    bool is_root = false;
    if (const fat_status status = find_entry(path, entry, is_root); status != fat_status::ok)
        return status;
    if (is_root) {
        // An entry is made up for the root, with nothing set but the directory attribute.
        found = {};
        found.attributes = FAT_DIRECTORY;
        return fat_status::ok;
    }
    found = entry_of(entry.raw.data(), entry.offset);
    return fat_status::ok;
}

fat_status fat_volume::get_attributes(std::string_view path, int& attributes) {
    fat_entry found;
    const fat_status status = stat(path, found);
    // On failure the caller's value is left as it was.
    if (status == fat_status::ok) attributes = found.attributes;
    return status;
}

fat_status fat_volume::set_attributes(std::string_view path, int attributes) {
    if (const fat_status status = check_writable(); status != fat_status::ok) return status;
    found_entry entry;
    bool is_root = false;
    if (const fat_status status = find_entry(path, entry, is_root); status != fat_status::ok)
        return status;
    const int old = entry.raw[ENTRY_ATTRIBUTES];
    // No entry can be turned into a label, and a file cannot be turned into a directory, since its
    // data would then be read as entries.
    if (is_root || (attributes & FAT_VOLUME) != 0 ||
        ((attributes & FAT_DIRECTORY) != 0 && (old & FAT_DIRECTORY) == 0))
        return fat_status::access_denied;
    constexpr int SETTABLE = FAT_READ_ONLY | FAT_HIDDEN | FAT_SYSTEM | FAT_ARCHIVE;
    // The directory bit comes from the old entry even when the caller leaves it out: a hidden
    // directory set to read-only becomes a read-only directory, no longer hidden.
    entry.raw[ENTRY_ATTRIBUTES] =
        static_cast<std::uint8_t>((attributes & SETTABLE) | (old & FAT_DIRECTORY));
    return write_entry(entry.offset, entry.raw.data());
}

// The entry is cleared before its chain is freed; a damaged chain is refused
// before anything is written.
fat_status fat_volume::drop_entry(const found_entry& entry) {
    const std::uint32_t first = entry_cluster(entry.raw.data());
    std::uint32_t last = 0;
    std::uint32_t length = 0;
    // A first cluster of 0 means an empty file, with no chain to check. Otherwise chain_last is
    // called for its status alone; last and length are not used.
    if (first != 0)
        if (const fat_status status = chain_last(first, last, length); status != fat_status::ok)
            return status;
    if (const fat_status status = clear_entry(entry); status != fat_status::ok) return status;
    // If this stops halfway, the clusters left over are lost, but no entry names them any more.
    return free_chain(first);
}

fat_status fat_volume::remove(std::string_view path) {
    if (const fat_status status = check_writable(); status != fat_status::ok) return status;
    found_entry entry;
    bool is_root = false;
    if (const fat_status status = find_entry(path, entry, is_root); status != fat_status::ok)
        return status;
    // Directories are refused here because only remove_dir checks that they are empty.
    if (is_root || (entry.raw[ENTRY_ATTRIBUTES] & (FAT_DIRECTORY | FAT_READ_ONLY)) != 0)
        return fat_status::access_denied;
    return drop_entry(entry);
}

// A subdirectory's ".." entry, the second of its entries; file_not_found when
// the second entry is something else.
fat_status fat_volume::parent_entry(std::uint32_t directory, std::uint64_t& offset,
                                    std::uint8_t* raw) {
    // Index 0 is ".", so ".." is expected at index 1.
    fat_search where;
    where.directory = directory;
    where.index = 1;
    fat_status status = entry_at(where, offset);
    if (status == fat_status::ok) status = read_entry(offset, raw);
    if (status == fat_status::no_more_files) return fat_status::file_not_found;
    if (status != fat_status::ok) return status;
    // The stored form is compared: two dots padded with blanks to 11 bytes.
    return std::memcmp(raw, "..         ", 11) == 0 ? fat_status::ok : fat_status::file_not_found;
}

// Whether `directory` is `ancestor` or lies inside it, walking up by "..".
fat_status fat_volume::inside(std::uint32_t directory, std::uint32_t ancestor, bool& result) {
    result = false;
    for (std::uint32_t depth = 0; depth < MAX_DEPTH; ++depth) {
        // The test comes before the first step up, so a directory counts as inside itself, and
        // before the root test, so an ancestor that is the root is recognised too.
        if (directory == ancestor) {
            result = true;
            return fat_status::ok;
        }
        if (directory == root_dir()) return fat_status::ok;
        std::uint64_t offset = 0;
        std::uint8_t raw[FAT_ENTRY_SIZE];
        // Without a readable ".." the place in the tree cannot be told, so even a missing one is a
        // fault here, and rename then refuses the move.
        if (parent_entry(directory, offset, raw) != fat_status::ok) return fat_status::read_fault;
        directory = dir_of(entry_cluster(raw));
    }
    // This many steps without meeting the root means that the ".." entries lead in a circle.
    return fat_status::read_fault;
}

fat_status fat_volume::rename(std::string_view from, std::string_view to) {
    if (const fat_status status = check_writable(); status != fat_status::ok) return status;
    found_entry entry;
    bool is_root = false;
    if (const fat_status status = find_entry(from, entry, is_root); status != fat_status::ok)
        return status;
    if (is_root) return fat_status::access_denied;
    resolved target;
    fat_status status = resolve(to, false, target);
    if (status == fat_status::file_not_found)
        return fat_status::path_not_found;  // no name DOS takes
    if (status != fat_status::ok) return status;
    if (target.target_is_directory || target.name[0] == '.') return fat_status::access_denied;
    found_entry existing;
    status = lookup(target.parent, target.name, existing);
    // A rename to the name the entry already has succeeds without a write, so its long name stays.
    // Any other holder of the name blocks the rename.
    if (status == fat_status::ok)
        return existing.offset == entry.offset ? fat_status::ok : fat_status::access_denied;
    if (status != fat_status::file_not_found) return status;

    const bool directory = (entry.raw[ENTRY_ATTRIBUTES] & FAT_DIRECTORY) != 0;
    // Meaningful for a directory only. For an empty file the 0 turns into the root here, but files
    // never use the value.
    const std::uint32_t own = dir_of(entry_cluster(entry.raw.data()));
    std::array<std::uint8_t, FAT_ENTRY_SIZE> moved = entry.raw;
    // Only the 11 name bytes differ; attributes, stamp, size and first cluster travel with the
    // entry.
    std::copy(target.name.begin(), target.name.end(), moved.begin());

    // Which directory holds the entry now: the one whose chain holds its offset.
    resolved source;
    if (const fat_status found = resolve(from, false, source); found != fat_status::ok)
        return found;
    if (source.parent == target.parent) {
        // In place: the new name, then the long-name entries that named the old one.
        if (const fat_status written = write_entry(entry.offset, moved.data());
            written != fat_status::ok)
            return written;
        // If this step is not reached, lookup still ignores the old long name unless its checksum
        // happens to match the new 8.3 name.
        return clear_long_names(entry);
    }
    if (directory) {
        bool loops = false;
        // Checked before anything is written: a directory moved below itself would be cut off from
        // the root and form a ring.
        if (const fat_status checked = inside(target.parent, own, loops); checked != fat_status::ok)
            return checked;
        if (loops) return fat_status::access_denied;  // into itself or below it
    }
    // The new place first (the target directory may grow), then the old entry
    // goes, then the new one is written: stopped in between, the file is lost
    // clusters, never one chain under two names.
    std::uint64_t slot = 0;
    if (const fat_status found = free_slot(target.parent, slot); found != fat_status::ok)
        return found;
    // If free_slot made the target directory grow, the link to its new cluster must be on the
    // volume before an entry is placed there.
    if (!flush_fat()) return fat_status::write_fault;
    if (const fat_status cleared = clear_entry(entry); cleared != fat_status::ok) return cleared;
    if (const fat_status written = write_entry(slot, moved.data()); written != fat_status::ok)
        return written;
    if (!directory) return fat_status::ok;
    // A moved directory's ".." names its new parent.
    std::uint64_t offset = 0;
    std::uint8_t raw[FAT_ENTRY_SIZE];
    status = parent_entry(own, offset, raw);
    if (status == fat_status::file_not_found) return fat_status::ok;  // none to keep right
    if (status != fat_status::ok) return status;
    // The root is written as 0 on every kind of volume; dir_of turns it back when it is read.
    set_entry_cluster(raw, target.parent == root_dir() ? 0 : target.parent);
    return write_entry(offset, raw);
}

fat_status fat_volume::make_dir(std::string_view path) {
    if (const fat_status status = check_writable(); status != fat_status::ok) return status;
    resolved where;
    fat_status status = resolve(path, false, where);
    if (status == fat_status::file_not_found) return fat_status::path_not_found;
    if (status != fat_status::ok) return status;
    if (where.target_is_directory || where.name[0] == '.') return fat_status::access_denied;
    found_entry existing;
    status = lookup(where.parent, where.name, existing);
    // A file of that name blocks the new directory just as a directory does.
    if (status == fat_status::ok) return fat_status::access_denied;
    if (status != fat_status::file_not_found) return status;

    // The parent's slot, then the new directory's cluster with "." and "..",
    // then every FAT copy, then the entry that makes it part of the tree.
    std::uint64_t slot = 0;
    // Finding the slot first means that a full root directory is refused before a cluster is taken
    // for the new directory.
    if (const fat_status found = free_slot(where.parent, slot); found != fat_status::ok)
        return found;
    std::uint32_t cluster = 0;
    if (const fat_status allocated = allocate(cluster); allocated != fat_status::ok)
        return allocated;
    // The zeroed entries behind ".." act as the end mark, so scans of the new directory stop
    // there.
    if (const fat_status zeroed = zero_cluster(cluster); zeroed != fat_status::ok) return zeroed;
    const fat_stamp stamp = now();
    std::array<std::uint8_t, FAT_ENTRY_SIZE> raw{};
    auto fill = [&](const fat_name& name, std::uint32_t points_at) {
        // One buffer serves all three entries, so it is cleared each time to leave nothing of the
        // previous name. The size stays 0, as FAT keeps it for directories.
        raw.fill(0);
        std::copy(name.begin(), name.end(), raw.begin());
        raw[ENTRY_ATTRIBUTES] = FAT_DIRECTORY;
        put16(raw.data() + ENTRY_TIME, stamp.time);
        put16(raw.data() + ENTRY_DATE, stamp.date);
        set_entry_cluster(raw.data(), points_at);
    };
    fat_name dot{};
    fat_pack_name(".", false, dot);
    fill(dot, cluster);
    const std::uint64_t first = base_ + cluster_sector(cluster) * sector_size_;
    if (const fat_status written = write_entry(first, raw.data()); written != fat_status::ok)
        return written;
    fat_pack_name("..", false, dot);
    fill(dot, where.parent == root_dir() ? 0 : where.parent);
    if (const fat_status written = write_entry(first + FAT_ENTRY_SIZE, raw.data());
        written != fat_status::ok)
        return written;
    // Until the last write nothing in the tree refers to the new cluster, so stopping before it
    // costs a lost cluster and leaves no entry pointing into an unrecorded chain.
    if (!flush_fat()) return fat_status::write_fault;
    fill(where.name, cluster);
    return write_entry(slot, raw.data());
}

fat_status fat_volume::remove_dir(std::string_view path) {
    if (const fat_status status = check_writable(); status != fat_status::ok) return status;
    found_entry entry;
    bool is_root = false;
    // A missing directory is reported as a bad path, unlike a missing file in remove.
    if (const fat_status status = find_entry(path, entry, is_root); status != fat_status::ok)
        return status == fat_status::file_not_found ? fat_status::path_not_found : status;
    if (is_root) return fat_status::access_denied;
    if ((entry.raw[ENTRY_ATTRIBUTES] & FAT_DIRECTORY) == 0) return fat_status::path_not_found;
    fat_search where;
    where.directory = dir_of(entry_cluster(entry.raw.data()));
    // Going on would scan the root's entries as if they were the subdirectory's and, if none were
    // found, hand the root's own cluster to drop_entry.
    if (where.directory == root_dir())
        return fat_status::read_fault;  // a subdirectory that is the root
    for (;; ++where.index) {
        std::uint64_t offset = 0;
        fat_status status = entry_at(where, offset);
        if (status == fat_status::no_more_files) break;
        std::uint8_t raw[FAT_ENTRY_SIZE];
        if (status == fat_status::ok) status = read_entry(offset, raw);
        if (status != fat_status::ok) return status;
        if (raw[0] == ENTRY_END) break;
        // The dot test covers both "." and "..". Long-name entries without an 8.3 entry do not
        // keep a directory from being empty; they go with its clusters.
        if (raw[0] == ENTRY_DELETED || is_long_name(raw) || raw[0] == '.') continue;
        return fat_status::access_denied;  // not empty
    }
    return drop_entry(entry);
}
