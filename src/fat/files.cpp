// Open files: their chain checked at open, bytes read and written cluster by
// cluster, and the directory entry written when the file is closed, after
// the data and every FAT copy.
#include <algorithm>
#include <cstring>

#include "fat/fat_internal.h"

// Carries a fat_file from its directory entry to cluster transfers and back. open and create fill
// the handle; read and put_bytes cut a request at cluster boundaries, and seek_cluster moves the
// handle's cluster and ordinal along the chain, linking in clusters for a write. Whole clusters
// gather in a cluster_run, while the rest goes through cluster_io and the volume's shared sector
// buffer. A new size or first cluster stays in the handle until write_file_entry stores it: at
// close, or at once when set_size shortens the file.
fat_status fat_volume::open(std::string_view path, fat_open_mode mode, fat_file& file) {
    found_entry entry;
    bool is_root = false;
    if (const fat_status status = find_entry(path, entry, is_root); status != fat_status::ok)
        return status;
    const int attributes = entry.raw[ENTRY_ATTRIBUTES];
    if (is_root || (attributes & (FAT_DIRECTORY | FAT_VOLUME)) != 0)
        return fat_status::access_denied;
    const bool writing = mode != fat_open_mode::read;
    if (writing) {
        if (const fat_status status = check_writable(); status != fat_status::ok) return status;
        if ((attributes & FAT_READ_ONLY) != 0) return fat_status::access_denied;
    }
    file = {};
    file.entry_offset = entry.offset;
    file.first_cluster = entry_cluster(entry.raw.data());
    file.size = get32(entry.raw.data() + ENTRY_SIZE);
    file.attributes = static_cast<std::uint8_t>(attributes);
    file.readable = mode != fat_open_mode::write;
    file.writable = writing;
    // A chain that breaks, loops or is shorter than the size is read up to
    // there and never written.
    const fat_status chain = chain_length(file.first_cluster, file.chain_clusters);
    // Multiplied in 64 bits: 131072 clusters of 32768 bytes make exactly 2^32, which 32 bits would
    // wrap to 0, and a sound file of nearly 4 GiB would count as damaged.
    const std::uint64_t held = std::uint64_t{file.chain_clusters} * cluster_bytes_;
    file.damaged = chain != fat_status::ok || held < file.size;
    return fat_status::ok;
}

// An existing file keeps its slot and name and loses its contents; otherwise a free slot is
// filled. Either way the entry on the disk ends with size 0 and cluster 0, and the first cluster
// comes with the first write, through seek_cluster.
fat_status fat_volume::create(std::string_view path, int attributes, fat_file& file) {
    if (const fat_status status = check_writable(); status != fat_status::ok) return status;
    if ((attributes & (FAT_VOLUME | FAT_DIRECTORY)) != 0) return fat_status::access_denied;
    resolved where;
    fat_status status = resolve(path, false, where);
    if (status == fat_status::file_not_found)
        return fat_status::path_not_found;  // no name DOS takes
    if (status != fat_status::ok) return status;
    // Of the packed names only "." and ".." begin with a dot, since fat_pack_name refuses an empty
    // base.
    if (where.target_is_directory || where.name[0] == '.') return fat_status::access_denied;
    const fat_stamp stamp = now();
    found_entry existing;
    status = lookup(where.parent, where.name, existing);
    std::array<std::uint8_t, FAT_ENTRY_SIZE> raw{};
    std::uint64_t offset = 0;
    if (status == fat_status::ok) {
        // Cut to nothing: the entry first, then its chain (refused when damaged).
        if ((existing.raw[ENTRY_ATTRIBUTES] & (FAT_DIRECTORY | FAT_VOLUME | FAT_READ_ONLY)) != 0)
            return fat_status::access_denied;
        const std::uint32_t old_first = entry_cluster(existing.raw.data());
        std::uint32_t last = 0;
        std::uint32_t length = 0;
        // Walked only for its status, while the old entry is still whole: a chain refused here
        // leaves the file as it was.
        if (const fat_status chain = chain_last(old_first, last, length); chain != fat_status::ok)
            return chain;
        raw = existing.raw;
        offset = existing.offset;
        raw[ENTRY_ATTRIBUTES] = static_cast<std::uint8_t>(attributes);
        set_entry_cluster(raw.data(), 0);
        put32(raw.data() + ENTRY_SIZE, 0);
        put16(raw.data() + ENTRY_TIME, stamp.time);
        put16(raw.data() + ENTRY_DATE, stamp.date);
        // Were the chain freed first, a stop between the two steps would leave the entry pointing
        // at clusters another file could be given. In this order such a stop costs only
        // unreferenced clusters.
        if (const fat_status written = write_entry(offset, raw.data()); written != fat_status::ok)
            return written;
        if (const fat_status freed = free_chain(old_first); freed != fat_status::ok) return freed;
    } else if (status == fat_status::file_not_found) {
        if (const fat_status found = free_slot(where.parent, offset); found != fat_status::ok)
            return found;
        if (!flush_fat()) return fat_status::write_fault;  // a directory that grew holds the slot
        std::copy(where.name.begin(), where.name.end(), raw.begin());
        raw[ENTRY_ATTRIBUTES] = static_cast<std::uint8_t>(attributes);
        put16(raw.data() + ENTRY_TIME, stamp.time);
        put16(raw.data() + ENTRY_DATE, stamp.date);
        if (const fat_status written = write_entry(offset, raw.data()); written != fat_status::ok)
            return written;
    } else {
        return status;
    }
    // `written` is not set here, as the entry is already up to date: closing without a write
    // leaves it alone.
    file = {};
    file.entry_offset = offset;
    file.attributes = static_cast<std::uint8_t>(attributes);
    file.readable = true;
    file.writable = true;
    return fat_status::ok;
}

// The cluster of the file at `ordinal`, walked from where the file stood;
// with extend, clusters are added past the end of the chain.
fat_status fat_volume::seek_cluster(fat_file& file, std::uint32_t ordinal, bool extend) {
    if (ordinal >= file.chain_clusters && !extend) return fat_status::read_fault;  // past the chain
    // A chain can only be followed forwards. From ordinal 5, going to 7 takes two steps, but going
    // to 4 starts again at the first cluster and takes four. Cluster 0 means the handle has no
    // place in the chain yet.
    if (file.cluster == 0 || file.ordinal > ordinal) {
        if (file.first_cluster == 0) {
            std::uint32_t cluster = 0;
            if (const fat_status status = allocate(cluster); status != fat_status::ok)
                return status;
            // The entry still shows no cluster, so `written` is set to make close store this one
            // even if no byte follows.
            file.first_cluster = cluster;
            file.chain_clusters = 1;
            file.written = true;
        }
        file.cluster = file.first_cluster;
        file.ordinal = 0;
    }
    while (file.ordinal < ordinal) {
        std::uint32_t next = 0;
        bool end = false;
        if (const fat_status status = next_cluster(file.cluster, next, end);
            status != fat_status::ok)
            return status;
        if (end) {
            // Growth is allowed only at the last cluster counted. With chain_clusters 3, an end
            // met at ordinal 2 is the true end and takes a new cluster; an end at ordinal 1
            // contradicts the count and is a fault.
            if (!extend || file.ordinal + 1 != file.chain_clusters) return fat_status::read_fault;
            if (const fat_status status = allocate(next); status != fat_status::ok) return status;
            if (const fat_status status = link(file.cluster, next); status != fat_status::ok)
                return status;
            ++file.chain_clusters;
        }
        // Both move together and only after a step has succeeded, so an error leaves the handle on
        // the last cluster reached, with the right ordinal.
        file.cluster = next;
        ++file.ordinal;
    }
    return fat_status::ok;
}

// Bytes of one cluster from `within`: whole sectors straight to or from the
// caller's buffer, a partial sector through the sector buffer.
bool fat_volume::cluster_io(std::uint32_t cluster, std::uint32_t within, std::uint8_t* data,
                            const std::uint8_t* source, std::uint32_t count, bool past_end) {
    // A non-null data means reading; otherwise source is written, or zeros when it is null too.
    // With 512-byte sectors, within 700 and count 1500 start at the second sector with skip 188:
    // 324 bytes go through the buffer, two whole sectors go directly, and the last 152 bytes use
    // the buffer again.
    std::uint64_t sector = cluster_sector(cluster) + within / sector_size_;
    std::uint32_t skip = within % sector_size_;
    while (count > 0) {
        if (skip == 0 && count >= sector_size_) {
            const std::uint32_t whole = count / sector_size_;
            const std::uint32_t bytes = whole * sector_size_;
            // The zeros must cover every whole sector asked for. They do because put_bytes first
            // grows zeros_ to a cluster and no call here goes past the end of one.
            if (data != nullptr
                    ? !read_sectors(sector, data, whole)
                    : !write_sectors(sector, source != nullptr ? source : zeros_.data(), whole))
                return false;
            if (data != nullptr) data += bytes;
            if (source != nullptr) source += bytes;
            sector += whole;
            count -= bytes;
            continue;
        }
        // A partial write puts back the whole sector, so the bytes around the part must be in the
        // buffer first: those on the disk, or zeros where the file has none.
        const std::uint32_t part = std::min(count, sector_size_ - skip);
        if (data == nullptr && past_end)  // nothing of the file in it: no need to read it first
            std::fill(sector_buffer_.begin(), sector_buffer_.end(), 0);
        else if (!read_sectors(sector, sector_buffer_.data(), 1))
            return false;
        if (data != nullptr) {
            std::memcpy(data, sector_buffer_.data() + skip, part);
            data += part;
        } else {
            if (source != nullptr)
                std::memcpy(sector_buffer_.data() + skip, source, part);
            else
                std::memset(sector_buffer_.data() + skip, 0, part);
            if (!write_sectors(sector, sector_buffer_.data(), 1)) return false;
            if (source != nullptr) source += part;
        }
        ++sector;
        count -= part;
        skip = 0;
    }
    return true;
}

// Whole clusters that follow one another on the disk are read or written in
// one call: a run of them waits here until the next one does not follow.
struct fat_volume::cluster_run {
    std::uint64_t sector = 0;
    // 0 means that no run is waiting.
    std::uint32_t sectors = 0;
    std::uint32_t start = 0;  // where the run begins in the caller's buffer
};

// Success may mean only that the cluster is queued. With 8 sectors per cluster, a run of 16
// sectors from sector 100 takes in a cluster at 116, while one at 200 first sends out those 16 and
// starts a new run. Only the disk position is compared: the buffer has no gap because callers
// finish the run before any partial cluster.
bool fat_volume::extend_run(cluster_run& run, std::uint32_t cluster, std::uint32_t start,
                            std::uint8_t* data, const std::uint8_t* source) {
    const std::uint64_t first = cluster_sector(cluster);
    if (run.sectors != 0 && run.sector + run.sectors == first) {
        run.sectors += sectors_per_cluster_;
        return true;
    }
    if (!finish_run(run, data, source)) return false;
    run = {first, sectors_per_cluster_, start};
    return true;
}

bool fat_volume::finish_run(cluster_run& run, std::uint8_t* data, const std::uint8_t* source) {
    if (run.sectors == 0) return true;
    const bool done = data != nullptr ? read_sectors(run.sector, data + run.start, run.sectors)
                                      : write_sectors(run.sector, source + run.start, run.sectors);
    // Cleared on failure as well, so that the check after the loops in read and put_bytes does not
    // send the failed run again.
    run.sectors = 0;
    return done;
}

// Stops at the end of the file with ok and a smaller done. On a fault, done counts the bytes
// before it that were surely read, and the position moves by just that many.
fat_status fat_volume::read(fat_file& file, std::uint8_t* data, std::uint32_t count,
                            std::uint32_t& done) {
    done = 0;
    if (!file.readable) return fat_status::access_denied;
    // Must come before the subtraction below, which would wrap for a position past the end.
    if (file.position >= file.size) return fat_status::ok;
    count = std::min(count, file.size - file.position);
    const std::uint32_t start = file.position;
    cluster_run run;
    fat_status status = fat_status::ok;
    while (done < count) {
        const std::uint32_t within = file.position % cluster_bytes_;
        if (seek_cluster(file, file.position / cluster_bytes_, false) != fat_status::ok) {
            status = fat_status::read_fault;
            break;
        }
        const std::uint32_t part = std::min(count - done, cluster_bytes_ - within);
        // Taken before extend_run, which may replace run.start. If three 4096-byte clusters wait
        // from offset 0 and the fourth does not follow, done is already 12288; should sending them
        // fail, it must fall back to 0.
        const std::uint32_t good =
            run.sectors != 0 ? run.start : done;  // read for sure if the run fails
        const bool whole = within == 0 && part == cluster_bytes_;
        if (whole ? !extend_run(run, file.cluster, done, data, nullptr)
                  : !finish_run(run, data, nullptr)) {
            status = fat_status::read_fault;
            done = good;
            break;
        }
        if (!whole && !cluster_io(file.cluster, within, data + done, nullptr, part, false)) {
            status = fat_status::read_fault;
            break;
        }
        file.position += part;
        done += part;
    }
    // Also reached when seek_cluster fails: the clusters queued before the break are still read
    // and counted.
    if (run.sectors != 0 && !finish_run(run, data, nullptr)) {
        status = fat_status::read_fault;
        done = run.start;
    }
    // The loop moved the position past clusters that were only queued, so it is set again from
    // what was really read.
    file.position = start + done;
    return status;
}

// Writes count bytes (zeros when source is null) at the position.
fat_status fat_volume::put_bytes(fat_file& file, const std::uint8_t* source, std::uint32_t count,
                                 std::uint32_t& done) {
    done = 0;
    // At position 4294967000 there is room for 295 bytes: a write of 1000 stores those 295 and
    // still returns disk_full.
    const std::uint32_t room = FAT_MAX_FILE_SIZE - file.position;
    const bool cut = count > room;  // a file ends at 4 GiB - 1
    count = std::min(count, room);
    if (source == nullptr && zeros_.size() < cluster_bytes_) zeros_.assign(cluster_bytes_, 0);
    const std::uint32_t start = file.position;
    cluster_run run;
    fat_status status = cut ? fat_status::disk_full : fat_status::ok;
    while (done < count) {
        const std::uint32_t within = file.position % cluster_bytes_;
        if (const fat_status found = seek_cluster(file, file.position / cluster_bytes_, true);
            found != fat_status::ok) {
            status = found;
            break;
        }
        const std::uint32_t part = std::min(count - done, cluster_bytes_ - within);
        const std::uint32_t good =
            run.sectors != 0 ? run.start : done;  // written for sure if the run fails
        // Zeros never join a run, because finish_run adds run.start to source, which is null for
        // them. cluster_io writes them from zeros_.
        const bool whole = source != nullptr && within == 0 && part == cluster_bytes_;
        if (whole ? !extend_run(run, file.cluster, done, nullptr, source)
                  : !finish_run(run, nullptr, source)) {
            status = fat_status::write_fault;
            done = good;
            break;
        }
        // The first sector touched lies past the end of the file: so do the others.
        const bool past_end = file.position - within % sector_size_ >= file.size;
        if (!whole && !cluster_io(file.cluster, within, nullptr,
                                  source != nullptr ? source + done : nullptr, part, past_end)) {
            status = fat_status::write_fault;
            break;
        }
        file.position += part;
        done += part;
    }
    if (run.sectors != 0 && !finish_run(run, nullptr, source)) {
        status = fat_status::write_fault;
        done = run.start;
    }
    file.position = start + done;
    // The size is raised only now, by bytes that reached the disk, so past_end in the loop
    // compares with the old size. Writing inside the file leaves the size as it is.
    if (done > 0) {
        file.size = std::max(file.size, file.position);
        file.written = true;
    }
    return status;
}

fat_status fat_volume::write(fat_file& file, const std::uint8_t* data, std::uint32_t count,
                             std::uint32_t& done) {
    done = 0;
    if (const fat_status status = check_writable(); status != fat_status::ok) return status;
    if (!file.writable) return fat_status::access_denied;
    if (file.damaged) return fat_status::read_fault;
    // As in DOS, writing no bytes sets the file's size to the position, cutting or growing it.
    if (count == 0) return set_size(file, file.position);
    if (file.position > file.size) {
        // The gap up to the position reads as zeros.
        const std::uint32_t position = file.position;
        // Filling from the old end brings the position back to where it stood: with size 1000 and
        // position 5000, 4000 zeros are written and the data follows at 5000.
        file.position = file.size;
        std::uint32_t filled = 0;
        const fat_status status = put_bytes(file, nullptr, position - file.size, filled);
        if (status != fat_status::ok) return status;
    }
    return put_bytes(file, data, count, done);
}

// A shorter file has its entry written first, then its chain cut; a longer
// one is filled with zeros.
fat_status fat_volume::set_size(fat_file& file, std::uint32_t size) {
    if (size == file.size) return fat_status::ok;
    if (size > file.size) {
        const std::uint32_t position = file.position;
        file.position = file.size;
        std::uint32_t filled = 0;
        const fat_status status = put_bytes(file, nullptr, size - file.size, filled);
        file.position = position;
        return status;
    }
    // Clusters needed, rounded up: with 4096-byte clusters, 5000 bytes keep 2 and 0 bytes keep
    // none. The sum is 64-bit because a size near 4 GiB would overflow.
    const std::uint32_t keep =
        static_cast<std::uint32_t>((std::uint64_t{size} + cluster_bytes_ - 1) / cluster_bytes_);
    const std::uint32_t old_first = file.first_cluster;
    std::uint32_t last = 0;
    // Either branch also takes the handle's place out of the part to be freed, so a later seek
    // cannot go on from a freed cluster.
    if (keep > 0) {
        if (const fat_status status = seek_cluster(file, keep - 1, false); status != fat_status::ok)
            return status;
        last = file.cluster;
    } else {
        file.first_cluster = 0;
        file.cluster = 0;
        file.ordinal = 0;
    }
    file.size = size;
    file.written = true;
    if (const fat_status status = write_file_entry(file); status != fat_status::ok) return status;
    if (const fat_status status = begin_change(); status != fat_status::ok) return status;
    file.chain_clusters = std::min(file.chain_clusters, keep);
    if (keep == 0) return free_chain(old_first);
    std::uint32_t next = 0;
    bool end = false;
    // The next cluster is read before link overwrites the only reference to the tail. An end here
    // means the cut stayed within the last cluster, as from 5000 to 4500 bytes.
    if (const fat_status status = next_cluster(last, next, end); status != fat_status::ok)
        return status;
    if (end) return fat_status::ok;
    if (const fat_status status = link(last, end_mark()); status != fat_status::ok) return status;
    return free_chain(next);
}

// Only the handle changes here. write_file_entry then uses this stamp instead of the current time,
// even for writes made after this call.
fat_status fat_volume::set_file_time(fat_file& file, fat_stamp stamp) {
    if (const fat_status status = check_writable(); status != fat_status::ok) return status;
    file.stamp = stamp;
    file.stamp_set = true;
    return fat_status::ok;
}

// The chain on the disk (every FAT copy) before the entry that points at it.
fat_status fat_volume::write_file_entry(fat_file& file) {
    if (!flush_fat()) return fat_status::write_fault;
    std::uint8_t raw[FAT_ENTRY_SIZE];
    // Read afresh, so that only cluster, size, time and the archive bit change, and whatever else
    // the entry now holds is kept.
    if (const fat_status status = read_entry(file.entry_offset, raw); status != fat_status::ok)
        return status;
    if (raw[0] == ENTRY_DELETED || raw[0] == ENTRY_END)
        return fat_status::file_not_found;  // deleted meanwhile
    set_entry_cluster(raw, file.first_cluster);
    put32(raw + ENTRY_SIZE, file.size);
    if (file.written) raw[ENTRY_ATTRIBUTES] |= FAT_ARCHIVE;
    const fat_stamp stamp = file.stamp_set ? file.stamp : now();
    put16(raw + ENTRY_TIME, stamp.time);
    put16(raw + ENTRY_DATE, stamp.date);
    return write_entry(file.entry_offset, raw);
}

// A handle neither written nor stamped leaves the entry untouched, its time included. The handle
// is cleared even when the entry could not be written, so the returned status is the only sign of
// that.
fat_status fat_volume::close(fat_file& file) {
    fat_status status = fat_status::ok;
    if (writable_ && file.writable && (file.written || file.stamp_set))
        status = write_file_entry(file);
    file = {};
    return status;
}
