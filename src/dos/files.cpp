// Handle services (3Ch-42h, 4300h/4301h, 4Eh/4Fh, 56h, 5701h) on host files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/files_common.h"
#include "dos/images.h"
#include "dos/layer.h"
#include "dos/names_paths.h"

namespace {

// DOS handles 0-2 are the standard streams; 3 and 4 (aux, printer) are not
// provided; files get 5 and up.
constexpr int FIRST_FILE_HANDLE = 5;
constexpr int HANDLE_LIMIT = 255;

// Host descriptor + 1 per DOS handle, 0 for a free slot.
int handle_slots[HANDLE_LIMIT];
// A date and time set on the handle (5701h), 0 for none. As on DOS it is what
// the file keeps when it is closed, even when data is written after it.
std::time_t stamped_times[HANDLE_LIMIT];
// Writes through any handle so far, and their count when a handle's time was
// set: only a file that may have been written since has its time set again at the close.
std::uint64_t writes_made = 0;
std::uint64_t writes_at_stamp[HANDLE_LIMIT];

// Whether a DOS path ends in a separator, as NEWDIR\ does: it names a directory.
bool names_directory(const char* path) {
    const std::size_t length = std::strlen(path);
    return length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/');
}

// Sets a host descriptor's modification time, leaving its access time.
int set_modification_time(int fd, std::time_t when) {
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    return futimens(fd, times) == 0 ? 0 : -1;
}

int host_fd_of(int handle) {
    if (handle >= 0 && handle <= 2) return handle;
    if (handle < FIRST_FILE_HANDLE || handle >= HANDLE_LIMIT) return -1;  // outside the table
    return handle_slots[handle] - 1;
}

// A free DOS handle held for a file of an image drive (its slot marked so that
// no host service takes it); -1 when the table is full.
constexpr int IMAGE_SLOT = -1;
int reserve_image_handle() {
    for (int handle = FIRST_FILE_HANDLE; handle < HANDLE_LIMIT; ++handle) {
        if (handle_slots[handle] == 0) {
            handle_slots[handle] = IMAGE_SLOT;
            return handle;
        }
    }
    return -1;
}

// Opens or creates a file of an image drive under a handle of its own.
template <class Open>
int open_on_image(Open open) {
    const int handle = reserve_image_handle();
    if (handle < 0) return -1;
    if (open(handle) < 0) {
        handle_slots[handle] = 0;
        return -1;
    }
    return handle;
}

// A DOS handle for an open host descriptor; closes it when the table is full.
int allocate_handle(int fd) {
    for (int handle = FIRST_FILE_HANDLE; handle < HANDLE_LIMIT; ++handle) {
        if (handle_slots[handle] == 0) {
            handle_slots[handle] = fd + 1;
            stamped_times[handle] = 0;
            return handle;
        }
    }
    close(fd);
    return -1;
}

// Files above this size opened for reading are mostly read from start to end (a copy, a view).
constexpr off_t SEQUENTIAL_READ_SIZE = 1 << 20;

// Opens a host file that must stay a regular file: never blocks on a FIFO or
// device that took its place, and hands back a blocking descriptor.
int open_regular(const std::string& host_path, int flags, struct stat& st) {
    const int fd = open(host_path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    // The open's own flags less O_NONBLOCK: F_SETFL takes only the status flags of them.
    fcntl(fd, F_SETFL, flags);
    return fd;
}

// The host path and status of the existing file or directory a DOS path names.
bool stat_existing(const char* path, std::string& host, struct stat& st) {
    return path != nullptr && examine_existing(path, host, st) &&
           (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

bool is_full_disk_error(int error) {
    return error == ENOSPC || error == EFBIG || error == EDQUOT;
}

// Whether the hidden/system/archive bits wanted differ from what the file reads
// as now: its stored value (has_stored says there is one; stored gets its
// bits), else its name's defaults. A file not made yet has nothing stored.
bool store_needed(const std::string& host_path, bool exists, bool is_directory, int wanted,
                  bool& has_stored, int& stored) {
    stored = 0;
    has_stored = exists && stored_attributes(host_path, stored);
    return has_stored ? (stored & STORED_ATTRIBUTES) != wanted
                      : wanted != default_attributes(host_base_name(host_path), is_directory);
}

bool has_wildcards(const std::string& text) {
    return text.find_first_of("?*") != std::string::npos;
}

// ---- Find first / next -----------------------------------------------------

struct find_state {
    void* area;
    directory_search search;  // the rest of a wildcard search; nothing after a plain name
};
// One pending search per transfer area, a few areas at most.
constexpr std::size_t FIND_STATE_LIMIT = 8;
std::vector<find_state> find_states;

void put_find_data(void* area, const dos_entry_info& entry) {
    dos_find_data data{};
    data.attr = entry.attr;
    data.time = entry.time;
    data.date = entry.date;
    data.size = entry.size;
    // Cut to the field as a formatted copy would, with its NUL.
    std::memcpy(data.name, entry.dos_name.data(),
                std::min(entry.dos_name.size(), sizeof data.name - 1));
    std::memcpy(area, &data, sizeof data);
}

find_state* state_for(void* area) {
    for (find_state& state : find_states)
        if (state.area == area) return &state;
    return nullptr;
}

// The first entry a find-first path names, and the search for the rest.
bool find_entries(const char* path, int search_attr, dos_entry_info& first, directory_search& rest,
                  bool names_only = false) {
    rest = directory_search{};
    host_location location;
    std::string last;
    if (!locate_parent(path, location, last) || last.empty()) return false;
    const std::string host_dir = join_host(mapped_drive(location.drive)->root, location.parts);
    if (search_attr == ATTR_VOLUME) return false;  // volume labels only: the host has none
    // The walk's own stat of the directory, when it made one, serves the rest.
    const struct stat* known = location.examined ? &location.info : nullptr;
    const bool at_root = is_drive_root(host_dir, location.drive, known);
    if (has_wildcards(last) || last == "." || last == "..") {
        std::uint8_t fcb[40] = {};
        std::uint8_t pattern[11];
        if (last == "." || last == "..")
            fcb_form_of(last, pattern);
        else {
            if (dos_parse_name(last.c_str(), fcb) == 0xFF) return false;
            std::memcpy(pattern, fcb + 1, 11);
        }
        start_search(rest, host_dir, at_root, pattern, search_attr, names_only, known);
        return next_match(rest, first);
    }
    // A plain name may be the host's own spelling: find the entry through it.
    std::string host_path;
    if (!resolve_existing(path, host_path)) return false;
    const std::string host_name = host_base_name(host_path);
    dos_entry_info info{};
    info.dos_name = listed_dos_name(host_dir, host_name);
    if (info.dos_name.empty() || !describe_host_entry(host_path, host_name, info) ||
        !attributes_wanted(info.attr, search_attr))
        return false;
    fcb_form_of(info.dos_name, info.fcb_name);
    first = std::move(info);
    return true;
}

}  // namespace

int dos_create(const char* path, int attributes) {
    if (image_path_drive(path, dos_current_disk()) >= 0) {
        return open_on_image(
            [&](int handle) { return image_create(path, attributes, dos_current_disk(), handle); });
    }
    std::string host;
    // A path ending in a separator names a directory, never a file.
    if (path == nullptr || names_directory(path) || !resolve_for_create(path, host)) return -1;
    struct stat st {};
    const bool existed = stat(host.c_str(), &st) == 0;
    if (existed && (!S_ISREG(st.st_mode) || file_read_only(host, st)))
        return -1;  // as DOS: access denied

    // A file just written has not been backed up: the archive bit is always set, as DOS does.
    const int wanted = (attributes & (ATTR_HIDDEN | ATTR_SYSTEM)) | ATTR_ARCHIVE;
    const bool asks_storage = (attributes & (ATTR_HIDDEN | ATTR_SYSTEM)) != 0;
    bool has_stored = false;
    int stored = 0;
    const bool needs_store = store_needed(host, existed, false, wanted, has_stored, stored);
    const int read_only = attributes & ATTR_READ_ONLY;
    // Refuse before truncating what cannot be marked as asked.
    if (existed && needs_store && asks_storage && !attributes_storable(host)) return -1;

    const int fd = open_regular(host, O_RDWR | O_CREAT | O_TRUNC, st);
    if (fd < 0) return -1;
    // Read-only goes into the stored value too, for file servers that read it there.
    if ((needs_store || read_only != 0) && !store_attributes_fd(fd, wanted | read_only) &&
        asks_storage) {
        close(fd);
        if (!existed) unlink(host.c_str());
        return -1;
    }
    // The handle stays writable; only later opens see the file read-only.
    if (read_only != 0) fchmod(fd, st.st_mode & 07555);
    return allocate_handle(fd);
}

int dos_open(const char* path, int mode) {
    static constexpr int HOST_ACCESS[3] = {O_RDONLY, O_WRONLY, O_RDWR};
    const int access = mode & 0x07;  // sharing and inheritance bits have no meaning here
    if (image_path_drive(path, dos_current_disk()) >= 0) {
        return open_on_image(
            [&](int handle) { return image_open(path, access, dos_current_disk(), handle); });
    }
    std::string host;
    struct stat st {};
    if (access > 2 || !stat_existing(path, host, st) || !S_ISREG(st.st_mode)) return -1;
    if (access != 0 && file_read_only(host, st)) return -1;
    int fd = open_regular(host, HOST_ACCESS[access], st);
    // The file opened is the one a search showed by that name, or none.
    if (fd >= 0 && !is_file_shown(host, st)) {
        close(fd);
        fd = -1;
    }
    // The host may read such a file far ahead.
    if (fd >= 0 && access == 0 && st.st_size > SEQUENTIAL_READ_SIZE)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const int handle = fd < 0 ? -1 : allocate_handle(fd);
    if (handle >= 0 && access == 0) note_reading(handle, host);
    return handle;
}

int dos_close(int handle) {
    if (handle >= 0 && handle <= 2) return 0;  // the console stays open
    if (is_image_handle(handle)) {
        handle_slots[handle] = 0;
        return image_close(handle);
    }
    const int fd = host_fd_of(handle);
    if (fd < 0) return -1;
    handle_slots[handle] = 0;
    forget_reading(handle);
    if (stamped_times[handle] != 0 && writes_at_stamp[handle] != writes_made)
        set_modification_time(fd, stamped_times[handle]);
    stamped_times[handle] = 0;
    return close(fd) == 0 ? 0 : -1;
}

long dos_read(int handle, void* buffer, unsigned count) {
    if (is_image_handle(handle)) return image_read(handle, buffer, count);
    const int fd = host_fd_of(handle);
    if (fd < 0 || (buffer == nullptr && count > 0)) return -1;
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = read(fd, bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return done > 0 ? static_cast<long>(done) : -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
        if (fd <= 2) break;  // a console or pipe read delivers what is there
    }
    return static_cast<long>(done);
}

long dos_write(int handle, const void* buffer, unsigned count) {
    if (is_image_handle(handle)) return image_write(handle, buffer, count);
    const int fd = host_fd_of(handle);
    if (fd < 0 || (buffer == nullptr && count > 0)) return -1;
    ++writes_made;
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = write(fd, bytes + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            // A full disk or a size limit is a short count, as DOS gives it.
            if (done > 0 || is_full_disk_error(errno)) return static_cast<long>(done);
            return -1;
        }
        if (put == 0) break;
        if (fd == STDOUT_FILENO) note_console_output(bytes + done, static_cast<std::size_t>(put));
        done += static_cast<std::size_t>(put);
    }
    return static_cast<long>(done);
}

namespace {

// The kernel copies whole pages, and keeps a run written in one piece that
// starts on a boundary of its size as one piece of its page cache: pieces
// laid on such boundaries cost least.
constexpr off_t PAGE = 4096;
constexpr std::uint64_t KERNEL_PIECE = std::uint64_t{1} << 24;
constexpr std::size_t SEEN_PIECE = std::size_t{1} << 18;

// Inside the kernel, the first piece up to a page boundary of the target.
std::int64_t copy_in_kernel(int from, int to, off_t at, std::uint64_t count) {
    std::int64_t copied = 0;
    std::uint64_t ask = std::min<std::uint64_t>(count, (PAGE - at % PAGE) % PAGE);
    if (ask == 0) ask = std::min(count, KERNEL_PIECE);
    while (ask > 0) {
        const ssize_t got = copy_file_range(from, nullptr, to, nullptr, ask, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        copied += got;
        ask = std::min(count - static_cast<std::uint64_t>(copied), KERNEL_PIECE);
    }
    return copied;
}

// The bytes of a write that reached the file, up to the first failure.
std::size_t write_fully(int fd, const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = write(fd, bytes + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    return done;
}

// Through a buffer of the host's own, each piece shown once it is written;
// read bytes a write did not take are given back to the source.
std::int64_t copy_seen(int from, int to, off_t at, std::uint64_t count, dos_copy_seen seen,
                       void* context) {
    static const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[SEEN_PIECE]);
    std::int64_t copied = 0;
    while (static_cast<std::uint64_t>(copied) < count) {
        const std::size_t to_boundary = SEEN_PIECE - static_cast<std::size_t>(at % SEEN_PIECE);
        const auto ask = static_cast<std::size_t>(
            std::min<std::uint64_t>(count - static_cast<std::uint64_t>(copied), to_boundary));
        const ssize_t got = read(from, buffer.get(), ask);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const std::size_t put = write_fully(to, buffer.get(), static_cast<std::size_t>(got));
        if (put > 0) seen(context, buffer.get(), put);
        copied += static_cast<std::int64_t>(put);
        at += static_cast<off_t>(put);
        if (put < static_cast<std::size_t>(got)) {
            lseek(from, -static_cast<off_t>(static_cast<std::size_t>(got) - put), SEEK_CUR);
            break;
        }
    }
    return copied;
}

}  // namespace

std::int64_t dos_copy_data(int source, int target, std::int64_t count, dos_copy_seen seen,
                           void* context) {
    // Files of image drives and the standard streams take the caller's own blocks.
    if (source < FIRST_FILE_HANDLE || target < FIRST_FILE_HANDLE || count == 0) return 0;
    const int from = host_fd_of(source);
    const int to = host_fd_of(target);
    if (from < 0 || to < 0) return 0;
    const off_t at = lseek(to, 0, SEEK_CUR);
    if (at < 0) return 0;
    ++writes_made;
    // What stops a copy is the end of the source or what the caller's next
    // read or write meets again.
    const std::uint64_t wanted = count < 0 ? UINT64_MAX : static_cast<std::uint64_t>(count);
    return seen == nullptr ? copy_in_kernel(from, to, at, wanted)
                           : copy_seen(from, to, at, wanted, seen, context);
}

int dos_delete(const char* path) {
    if (image_path_drive(path, dos_current_disk()) >= 0)
        return image_delete(path, dos_current_disk());
    std::string host;
    struct stat st {};
    if (!stat_existing(path, host, st) || !S_ISREG(st.st_mode)) return -1;  // files only
    if (file_read_only(host, st) || !is_file_shown(host, st)) return -1;
    return remove_host_entry(host, 0);
}

long dos_seek(int handle, long offset, int origin) {
    static constexpr int HOST_ORIGIN[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (is_image_handle(handle)) return image_seek(handle, offset, origin);
    const int fd = host_fd_of(handle);
    if (fd < 0 || origin < 0 || origin > 2) return -1;
    const off_t position = lseek(fd, static_cast<off_t>(offset), HOST_ORIGIN[origin]);
    return position < 0 ? -1 : static_cast<long>(position);
}

int dos_get_attributes(const char* path) {
    if (image_path_drive(path, dos_current_disk()) >= 0)
        return image_get_attributes(path, dos_current_disk());
    std::string host;
    struct stat st {};
    if (!stat_existing(path, host, st)) return -1;
    return host_attributes(host, host_base_name(host), st);
}

int dos_set_attributes(const char* path, int attributes) {
    if (image_path_drive(path, dos_current_disk()) >= 0)
        return image_set_attributes(path, attributes, dos_current_disk());
    std::string host;
    struct stat st {};
    if (!stat_existing(path, host, st) || !is_file_shown(host, st)) return -1;
    // Directory and volume bits are the host's to say; they are not set here.
    const int wanted = attributes & STORED_ATTRIBUTES;
    const bool want_read_only = (attributes & ATTR_READ_ONLY) != 0;
    const bool is_dir = S_ISDIR(st.st_mode);
    const mode_t mode = st.st_mode & 07777;

    bool has_stored = false;
    int stored = 0;
    const bool needs_store = store_needed(host, true, is_dir, wanted, has_stored, stored);
    const bool stored_read_only = has_stored && (stored & ATTR_READ_ONLY) != 0;
    // Read-only lives in the stored value as well as in the permission, as
    // file servers read it there: a stored value follows the change, and a
    // read-only bit stored elsewhere must go when the file is to be writable.
    const bool must_store = needs_store || (stored_read_only && !want_read_only);
    const bool store = must_store || stored_read_only != want_read_only;
    const bool was_read_only = host_read_only(host, st);

    // User attributes need write permission: lift a missing owner write bit for the store.
    bool lifted = false;
    bool kept = true;
    // All or nothing: a permission that cannot follow puts the stored value back.
    const std::optional<std::vector<std::uint8_t>> saved = store ? saved_value(host) : std::nullopt;
    if (store) {
        if (was_read_only && (mode & S_IWUSR) == 0)
            lifted = chmod(host.c_str(), mode | S_IWUSR) == 0;
        const int value =
            wanted | (want_read_only ? ATTR_READ_ONLY : 0) | (is_dir ? ATTR_DIRECTORY : 0);
        // Hidden, system or a cleared archive bit that cannot be kept fails the request.
        kept = store_attributes(host, value) || !must_store;
    }
    // The read-only bit is the host's permission and is applied even when the stored bits were
    // refused, so that clearing every attribute still makes a file writable (as a create over a
    // read-only file needs) wherever the file system keeps no extended attributes.
    int permission = 0;
    if (want_read_only) {
        if (lifted)
            permission = chmod(host.c_str(), mode);
        else if (!was_read_only && (mode & 0222) != 0)
            permission = chmod(host.c_str(), mode & 07555);
    } else if (was_read_only && !lifted) {
        struct stat now {};
        if (((mode & S_IWUSR) == 0 && chmod(host.c_str(), mode | S_IWUSR) != 0) ||
            stat(host.c_str(), &now) != 0 || host_read_only(host, now))
            permission = -1;  // still not writable for us
    }
    if (permission != 0 && store) restore_value(host, saved);
    return kept && permission == 0 ? 0 : -1;
}

int dos_rename(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return -1;
    if (image_path_drive(from, dos_current_disk()) >= 0) {
        return image_rename(from, to, dos_current_disk());
    }
    const int from_drive = drive_of(from);
    if (from_drive < 0 || from_drive != drive_of(to)) return -1;  // no moves across drives
    std::string from_dir, from_last, source;
    if (!resolve_parent(from, from_dir, from_last) || from_last == "." || from_last == "..")
        return -1;
    struct stat st {};
    if (!stat_existing(from, source, st) || is_drive_root(source, from_drive) ||
        !is_file_shown(source, st))
        return -1;
    if (!S_ISDIR(st.st_mode) && names_directory(to)) return -1;
    std::string existing, target;
    if (resolve_existing(to, existing)) return -1;  // the name is taken (by itself, too)
    if (!resolve_for_create(to, target)) return -1;
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return -1;
        // File systems without the no-replace rename: check, then rename.
        struct stat taken {};
        if (lstat(target.c_str(), &taken) == 0 || rename(source.c_str(), target.c_str()) != 0)
            return -1;
    }
    // A drive whose current directory was inside a renamed directory goes with it.
    if (S_ISDIR(st.st_mode)) follow_moved_dir(source, target);
    return 0;
}

int dos_set_file_time(int handle, std::uint16_t time, std::uint16_t date) {
    if (is_image_handle(handle)) return image_set_file_time(handle, time, date);
    const int fd = host_fd_of(handle);
    if (fd < 0) return -1;
    const std::time_t when = host_time_of(time, date);
    if (when == static_cast<std::time_t>(-1) || set_modification_time(fd, when) != 0) return -1;
    if (handle >= FIRST_FILE_HANDLE) {
        stamped_times[handle] = when;
        writes_at_stamp[handle] = writes_made;
    }
    return 0;
}

namespace {

int find_first(const char* path, int attributes, bool names_only) {
    void* area = dos_get_dta();
    forget_image_find(area);
    if (image_path_drive(path, dos_current_disk()) >= 0)
        return image_find_first(area, path, attributes, names_only, dos_current_disk());
    find_state* state = state_for(area);
    if (state == nullptr) {
        if (find_states.size() >= FIND_STATE_LIMIT) find_states.erase(find_states.begin());
        find_states.push_back({area, {}});
        state = &find_states.back();
    }
    dos_entry_info first;
    if (path == nullptr || area == nullptr ||
        !find_entries(path, attributes & 0xFF, first, state->search, names_only))
        return -1;
    put_find_data(area, first);
    return 0;
}

}  // namespace

int dos_find_first(const char* path, int attributes) {
    return find_first(path, attributes, false);
}

int dos_find_first_names(const char* path) {
    return find_first(path, ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY, true);
}

int dos_found_dir_identity(dos_dir_id& id) {
    const find_state* state = state_for(dos_get_dta());
    if (state == nullptr || (state->search.dir_device == 0 && state->search.dir_inode == 0))
        return -1;
    id = {state->search.dir_device, state->search.dir_inode};
    return 0;
}

int dos_find_next() {
    void* area = dos_get_dta();
    if (const int found = image_find_next(area); found >= 0) return found == 0 ? 0 : -1;
    find_state* state = state_for(area);
    dos_entry_info next;
    if (state == nullptr || !next_match(state->search, next)) return -1;
    put_find_data(area, next);
    return 0;
}
