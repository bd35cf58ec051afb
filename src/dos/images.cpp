// Drives that are FAT disk images: mapping an image file (locked against a
// second writer), and the DOS services done on its volume.
#include "dos/images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/files_common.h"
#include "dos/host.h"
#include "dos/names_paths.h"
#include "fat/fat.h"

namespace {

// Carries out DOS file, directory and search calls on drives whose contents are a FAT volume
// inside a host file. A path goes through locate, which finds the mapped drive and the path below
// its root; the drive's fat_volume then does the work and its status becomes a DOS-style return
// value. Three tables are shared by the calls: the mapped images, the open handles and the running
// searches. Handles and searches remember a drive number, not a pointer, and look the image up
// again at each use. Calls that may change a volume raise images_written, which flush_images later
// acts on.
constexpr int DRIVE_COUNT = 26;
constexpr std::size_t MAX_DIR_TEXT = 63;  // as a DOS current directory holds

// The bytes of an image file, read and written where the volume asks.
class host_image_device : public fat_device {
   public:
    // The descriptor is borrowed: image_drive closes it for a mapped image, and holds_fat_volume
    // closes its own.
    explicit host_image_device(int fd) : fd_(fd) {}
    bool read(std::uint64_t offset, std::uint8_t* data, std::size_t length) override {
        return transfer(offset, data, length, false);
    }
    bool write(std::uint64_t offset, const std::uint8_t* data, std::size_t length) override {
        // The cast lets reading and writing share one loop; with writing set, transfer hands the
        // buffer to pwrite, which does not change it.
        return transfer(offset, const_cast<std::uint8_t*>(data), length, true);
    }
    bool flush() override { return fdatasync(fd_) == 0; }

   private:
    // Moves the whole length or fails, since the system may move less than asked. If 300 of 1024
    // bytes at offset 512 arrive, the next round asks for 724 bytes at 812.
    bool transfer(std::uint64_t offset, std::uint8_t* data, std::size_t length, bool writing) {
        std::size_t done = 0;
        while (done < length) {
            const off_t at = static_cast<off_t>(offset + done);
            const ssize_t moved = writing ? pwrite(fd_, data + done, length - done, at)
                                          : pread(fd_, data + done, length - done, at);
            if (moved < 0 && errno == EINTR) continue;
            // A read gives 0 at the end of the file, so a range reaching past the end of the image
            // fails as a whole.
            if (moved <= 0) return false;
            done += static_cast<std::size_t>(moved);
        }
        return true;
    }
    int fd_;
};

struct image_drive {
    // Device and inode of the image file, which drive_of_image compares.
    host_identity identity;
    int fd = -1;
    std::unique_ptr<host_image_device> device;
    std::unique_ptr<fat_volume> volume;
    // Empty at the root. image_change_dir stores the names in upper case.
    std::vector<std::string> current;  // 8.3 names below the root
    ~image_drive() {
        // The volume must go first: it writes through the device, which needs the descriptor still
        // open.
        volume.reset();  // writes out what it holds
        if (fd >= 0) close(fd);
    }
};

// Indexed by drive, 0 for A:. An empty slot is a drive that is not an image.
std::array<std::unique_ptr<image_drive>, DRIVE_COUNT> images;
// Whether a service may have changed an image since the last flush.
bool images_written = false;

image_drive* image_at(int drive) {
    // Callers may pass any number, such as the -1 of an unused handle or what locate makes of a
    // character that is no letter.
    if (drive < 0 || drive >= DRIVE_COUNT) return nullptr;
    return images[static_cast<std::size_t>(drive)].get();
}

// New and written entries are stamped with the local time, as DOS stamps them.
fat_stamp local_now() {
    fat_stamp stamp;
    dos_time_of(std::time(nullptr), stamp.time, stamp.date);
    return stamp;
}

// "PATH@N": the image's path and partition number (0: the first FAT volume).
bool split_partition(const std::string& value, std::string& path, int& partition) {
    path = value;
    partition = 0;
    const std::size_t at = value.rfind('@');
    if (at == std::string::npos || at + 1 == value.size()) return true;
    int number = 0;
    for (std::size_t i = at + 1; i < value.size(); ++i) {
        // The limit is tested before the next digit is added, so the number never passes 10009 and
        // cannot overflow. A longer run of digits is taken as part of the file name.
        if (value[i] < '0' || value[i] > '9' || number > 1000) return true;  // part of the name
        number = number * 10 + (value[i] - '0');
    }
    path = value.substr(0, at);
    partition = number;
    // An explicit "@0" is refused, because 0 inside the program means that no partition was named.
    return number > 0;
}

// The components of a DOS path below the drive, with the image's current
// directory in front of a relative one; "." and ".." worked out (".." at the
// root stays there). The last component is kept as typed (it may be a pattern).
std::vector<std::string> volume_parts(const image_drive& image, std::string_view rest) {
    // With GAMES\OLD as the current directory, "..\NEW.TXT" starts as GAMES, OLD, loses OLD and
    // ends as GAMES, NEW.TXT.
    std::vector<std::string> parts;
    const bool absolute = !rest.empty() && (rest.front() == '\\' || rest.front() == '/');
    if (!absolute) parts = image.current;
    for (std::string& part : split_components(rest, "\\/")) {
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (part != ".") {
            parts.push_back(std::move(part));
        }
    }
    return parts;
}

// The root comes out as an empty string with no leading backslash, and callers test for the root
// that way.
std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts) {
        if (!path.empty()) path += '\\';
        path += part;
    }
    return path;
}

// The drive and the path inside its volume of a DOS path on an image drive.
struct volume_path {
    // Null when the path does not lead to an image drive; the other members then hold no usable
    // path, so callers test this first.
    image_drive* image = nullptr;
    int drive = -1;
    std::vector<std::string> parts;
    std::string path;       // the parts joined
    // Points into the caller's text, so a volume_path must not outlive the path it was made from.
    std::string_view last;  // the last component as typed ("." and ".." too)
};

volume_path locate(const char* dos_path, int current_drive) {
    volume_path out;
    if (dos_path == nullptr) return out;
    std::string_view rest(dos_path);
    out.drive = current_drive;
    if (rest.size() >= 2 && rest[1] == ':') {
        // "c:" gives 2. A character that is no letter falls outside 0 to 25, and image_at then
        // answers null.
        out.drive = ascii_upper(rest[0]) - 'A';
        rest.remove_prefix(2);
    }
    out.image = image_at(out.drive);
    if (out.image == nullptr) return out;
    out.parts = volume_parts(*out.image, rest);
    out.path = joined(out.parts);
    const std::size_t separator = rest.find_last_of("\\/");
    // Taken from the text as typed, because parts no longer shows a "." or "..". It is empty for
    // "A:" and for a path that ends in a separator.
    out.last = separator == std::string_view::npos ? rest : rest.substr(separator + 1);
    return out;
}

// The kind of failure is lost here; callers learn only that the call failed.
int result(fat_status status) {
    return status == fat_status::ok ? 0 : -1;
}

// ---- Handles -----------------------------------------------------------------------

constexpr int HANDLE_LIMIT = 255;
struct image_handle {
    int drive = -1;  // -1: not an image file
    fat_file file;
};
// Indexed by the handle number the caller chose, so both sides must use the same number for a
// file.
std::array<image_handle, HANDLE_LIMIT> handles;

// Gives a slot that is in use and whose drive is still mapped. The file calls below rely on that
// when they use image_at(held->drive) without a test.
image_handle* handle_at(int handle) {
    if (handle < 0 || handle >= HANDLE_LIMIT || handles[static_cast<std::size_t>(handle)].drive < 0)
        return nullptr;
    image_handle& held = handles[static_cast<std::size_t>(handle)];
    return image_at(held.drive) != nullptr ? &held : nullptr;
}

// ---- Searches ------------------------------------------------------------------------

struct image_find {
    // Compared as an address and never read through, so a program continues a search by passing
    // the same area or FCB again.
    const void* key;  // the transfer area (4Eh) or the FCB (11h)
    int drive;
    fat_search search;
    bool names_only;
};
constexpr std::size_t SEARCH_LIMIT = 16;
// Kept in the order the keys were first added, which is the order they are dropped in.
std::vector<image_find> finds;

image_find* find_for(const void* key) {
    for (image_find& find : finds)
        if (find.key == key) return &find;
    return nullptr;
}

// The reference points into the vector, so it holds only until another search is added or
// forgotten. A known key gets its old slot back with the old contents, which the caller must
// overwrite.
image_find& new_find(const void* key) {
    if (image_find* known = find_for(key)) return *known;
    // With 16 searches held, the one added first makes room, and going on with it later then gives
    // -1. Programs may leave searches unfinished, so without a limit the table would keep growing.
    if (finds.size() >= SEARCH_LIMIT) finds.erase(finds.begin());
    finds.push_back({key, -1, {}, false});
    return finds.back();
}

void forget_find(const void* key) {
    for (std::size_t i = 0; i < finds.size(); ++i)
        if (finds[i].key == key) {
            finds.erase(finds.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

void put_find_entry(void* area, const fat_entry& entry, bool names_only) {
    // Starts zeroed, which ends the name with a NUL and leaves time, date and size at 0 in a
    // search for names.
    dos_find_data data{};
    data.attr = names_only ? entry.attributes & ATTR_DIRECTORY : entry.attributes;
    if (!names_only) {
        data.time = entry.stamp.time;
        data.date = entry.stamp.date;
        data.size = (entry.attributes & ATTR_DIRECTORY) != 0 ? 0 : entry.size;
    }
    // One byte less than the field is copied at most, so the closing NUL survives a name that
    // fills it.
    std::memcpy(data.name, entry.name.data(), std::min(entry.name.size(), sizeof data.name - 1));
    // Built aside and copied as bytes, so the program's area needs no alignment, but it must have
    // room for the whole structure.
    std::memcpy(area, &data, sizeof data);
}

// The FCB's header and drive byte, then the 32-byte directory entry as the volume holds it.
void put_fcb_entry(const std::uint8_t* fcb, int drive, const fat_entry& entry, void* area) {
    auto* out = static_cast<std::uint8_t*>(area);
    int at = 0;
    // FFh marks an extended FCB, whose 7 header bytes come first in the answer too. The area then
    // receives 7 + 1 + 32 = 40 bytes, otherwise 33.
    if (fcb[0] == 0xFF) {
        std::memcpy(out, fcb, 7);
        at = 7;
    }
    // DOS counts drives from 1 in an FCB, so drive 0 is written as 1 for A:.
    out[at] = static_cast<std::uint8_t>(drive + 1);
    std::uint8_t* image = out + at + 1;
    std::memcpy(image, entry.raw.data(), 32);
    if (image[0] == 0x05) image[0] = 0xE5;  // 05h stands for a name that starts with E5h
    // Bytes 12 to 21 lie between the attribute and the time and are cleared. The start cluster at
    // 26 is cleared as well, so the program gets no cluster numbers of the volume.
    std::memset(image + 12, 0, 10);
    image[26] = image[27] = 0;
    if ((entry.attributes & ATTR_DIRECTORY) != 0) std::memset(image + 28, 0, 4);
}

// The text pattern of an FCB's 11-byte name ("????????.???").
std::string pattern_text(const std::uint8_t pattern[11]) {
    // Only the padding at the end of each part goes: "README  TXT" becomes "README.TXT", and a
    // blank extension leaves no dot behind.
    std::string base(reinterpret_cast<const char*>(pattern), 8);
    std::string extension(reinterpret_cast<const char*>(pattern) + 8, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!extension.empty() && extension.back() == ' ') extension.pop_back();
    return extension.empty() ? base : base + "." + extension;
}

// An FCB has room for a name but no directory, so its names are looked for in the drive's current
// directory.
std::string in_current(const image_drive& image, const std::string& name) {
    std::string path = joined(image.current);
    return path.empty() ? name : path + "\\" + name;
}

}  // namespace

// ---- Mapping ------------------------------------------------------------------------

bool names_image(const std::string& value) {
    std::string path;
    int partition = 0;
    // The result is not used: "disk.img@0" still names an image if disk.img exists, and open_image
    // then says what is wrong with the partition.
    split_partition(value, path, partition);
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// Opens, locks and mounts the image a value names; nullptr with problem set
// when it cannot. only_check: read it without a lock, to see that it mounts.
std::unique_ptr<image_drive> open_image(const std::string& value, std::string& note,
                                        std::string& problem, bool only_check = false) {
    note.clear();
    std::string path;
    int partition = 0;
    if (!split_partition(value, path, partition)) {
        problem = "names no partition 0";
        return nullptr;
    }
    auto image = std::make_unique<image_drive>();
    // Written only when we may write it and no other program holds a lock on it.
    bool writable = !only_check;
    // Read and write is tried first, and read-only is the second choice. With only_check the file
    // is opened for reading from the start.
    image->fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (image->fd < 0 && writable) {
        writable = false;
        image->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        note = "read-only: the image file is not writable";
    }
    if (image->fd < 0) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
        return nullptr;
    }
    image->device = std::make_unique<host_image_device>(image->fd);
    fat_location where;
    // The answer is a text that says what is wrong, empty when a volume was found. Each early
    // return destroys image, which closes the descriptor.
    problem = fat_find_volume(*image->device, partition, where);
    if (!problem.empty()) return nullptr;
    // The volume's bytes are locked for as long as they are mapped: another
    // copy of the program, or an emulator that locks its disks, keeps them to
    // itself. Partitions of one disk are locked apart.
    struct flock lock {};
    lock.l_type = writable ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(where.offset);
    // A length of 0 locks to the end of the file, however far it grows, which fits a volume of
    // unknown length.
    lock.l_len = where.length == UINT64_MAX ? 0 : static_cast<off_t>(where.length);
    // An F_OFD lock belongs to this opening of the file, not to the process. With ordinary record
    // locks, image_problem or holds_fat_volume closing its own descriptor on the same file would
    // drop the lock of the mapped drive.
    if (!only_check && fcntl(image->fd, F_OFD_SETLK, &lock) != 0) {
        // If the file could not be opened for writing, the note already says so and is kept.
        if (writable) note = "read-only: another program holds a lock on the image";
        writable = false;
        // A shared lock is tried instead, and the volume is mounted read-only.
        lock.l_type = F_RDLCK;
        fcntl(image->fd, F_OFD_SETLK, &lock);
    }
    image->volume = std::make_unique<fat_volume>(*image->device, where, writable);
    if (!image->volume->ok()) {
        problem = image->volume->problem();
        return nullptr;
    }
    image->volume->set_clock(local_now);
    struct stat info {};
    // Taken from the open descriptor, so it belongs to the file that was really mounted even if
    // the path is replaced meanwhile.
    if (fstat(image->fd, &info) == 0) image->identity = {info.st_dev, info.st_ino};
    return image;
}

}  // namespace

std::string map_image(int drive, const std::string& value, std::string& note) {
    std::string problem;
    std::unique_ptr<image_drive> image = open_image(value, note, problem);
    // A failure leaves the drive as it was. On success the image that was there is destroyed,
    // which writes it out and closes its file. drive is used as an index without a test, so it
    // must be 0 to 25.
    if (image) images[static_cast<std::size_t>(drive)] = std::move(image);
    return problem;
}

std::string image_problem(const std::string& value) {
    std::string note, problem;
    // The image is mounted for reading and dropped at once. No lock is asked for, so the check
    // also works on an image that is mapped already.
    open_image(value, note, problem, true);
    return problem;
}

bool holds_fat_volume(const std::string& host_path) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO with no writer; the type test
    // below then turns it away.
    const int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    bool holds = false;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        host_image_device device(fd);
        fat_location where;
        // Partition 0 asks for the first FAT volume, whichever partition holds it.
        holds = fat_find_volume(device, 0, where).empty();
    }
    close(fd);
    return holds;
}

int drive_of_image(const std::string& host_path) {
    struct stat info {};
    if (stat(host_path.c_str(), &info) != 0) return -1;
    // Two partitions of one image file can be mapped to two drives; the lower drive is the answer
    // then.
    for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
        const image_drive* image = image_at(drive);
        if (image != nullptr && image->identity.device == info.st_dev &&
            image->identity.inode == info.st_ino)
            return drive;
    }
    return -1;
}

void unmap_images() {
    for (auto& image : images) image.reset();
    // Handles and searches know their drive by number, so any left over would reach whatever is
    // mapped there next.
    for (image_handle& held : handles) held = image_handle{};
    finds.clear();
}

bool is_image_drive(int drive) {
    return image_at(drive) != nullptr;
}

void flush_images() {
    // One flag covers all drives: after a single write every mapped image is flushed, and with
    // none this call costs one test.
    if (!images_written) return;
    images_written = false;
    for (auto& image : images)
        if (image) image->volume->flush();
}

// ---- Directories and space -------------------------------------------------------------

int image_path_drive(const char* dos_path, int current_drive) {
    // A path without a drive letter counts as being on current_drive. The -1 tells the caller that
    // the path is not on an image.
    const volume_path where = locate(dos_path, current_drive);
    return where.image != nullptr ? where.drive : -1;
}

int image_change_dir(const char* path, int current_drive) {
    volume_path where = locate(path, current_drive);
    if (where.image == nullptr) return -1;
    fat_entry entry;
    // The directory must exist before anything is stored, so a failed change leaves the old
    // current directory in place.
    if (where.image->volume->stat(where.path, entry) != fat_status::ok ||
        (entry.attributes & ATTR_DIRECTORY) == 0)
        return -1;
    std::vector<std::string> parts = std::move(where.parts);
    // Folded here because the text goes back to programs as it is stored, whatever case was typed.
    for (std::string& part : parts) part = ascii_upper_string(part);
    // Counted without the drive and leading backslash: 63 characters are accepted, 64 refused.
    if (joined(parts).size() > MAX_DIR_TEXT) return -1;
    where.image->current = std::move(parts);
    return 0;
}

int image_get_current_dir(int drive, char* buffer, std::size_t size) {
    const image_drive* image = image_at(drive);
    if (image == nullptr) return -1;
    const std::string form = joined(image->current);
    // Equal is too long as well, because the closing NUL needs a byte: a buffer of 64 takes 63
    // characters. The root gives an empty string.
    if (form.size() >= size) return -1;
    std::memcpy(buffer, form.c_str(), form.size() + 1);
    return 0;
}

int image_make_dir(const char* path, int current_drive) {
    // Raised before the outcome is known, here and in the other changing calls, so a change that
    // fails halfway is still flushed.
    images_written = true;
    const volume_path where = locate(path, current_drive);
    return where.image != nullptr ? result(where.image->volume->make_dir(where.path)) : -1;
}

int image_removable_dir(const char* path, int current_drive) {
    const volume_path where = locate(path, current_drive);
    // The root, an empty path, can never be removed.
    if (where.image == nullptr || where.path.empty()) return 0;
    fat_entry entry;
    if (where.image->volume->stat(where.path, entry) != fat_status::ok ||
        (entry.attributes & ATTR_DIRECTORY) == 0)
        return 0;
    // DOS keeps the current directory of a drive.
    return ascii_iequal(where.path, joined(where.image->current)) ? 0 : 1;
}

int image_remove_dir(const char* path, int current_drive) {
    images_written = true;
    // A pass here also proves that the path is on a mapped drive, so where.image below needs no
    // test. Whether the directory is empty is not tested here.
    if (image_removable_dir(path, current_drive) == 0) return -1;
    const volume_path where = locate(path, current_drive);
    return result(where.image->volume->remove_dir(where.path));
}

std::uint32_t image_disk_free(int drive, dos_disk_free& out) {
    image_drive* image = image_at(drive);
    // FFFFh is the failure value; otherwise the return repeats the sectors per cluster also stored
    // in out.
    if (image == nullptr) return 0xFFFF;
    const fat_space space = image->volume->free_space();
    out.sectors_per_cluster = space.sectors_per_cluster;
    out.free_clusters = space.free_clusters;
    out.bytes_per_sector = space.bytes_per_sector;
    out.total_clusters = space.total_clusters;
    return space.sectors_per_cluster;
}

// ---- Files ---------------------------------------------------------------------------------

bool is_image_handle(int handle) {
    return handle_at(handle) != nullptr;
}

int image_create(const char* path, int attributes, int current_drive, int handle) {
    images_written = true;
    const volume_path where = locate(path, current_drive);
    if (where.image == nullptr || handle < 0 || handle >= HANDLE_LIMIT) return -1;
    image_handle& held = handles[static_cast<std::size_t>(handle)];
    held.file = fat_file{};
    // Mask 27h keeps read-only, hidden, system and archive and drops the volume and directory
    // bits, so 31h is passed on as 21h.
    if (where.image->volume->create(where.path, attributes & 0x27, held.file) != fat_status::ok)
        return -1;
    // Set after the volume has succeeded, because a drive number marks the slot as in use.
    held.drive = where.drive;
    return handle;
}

int image_open(const char* path, int mode, int current_drive, int handle) {
    const volume_path where = locate(path, current_drive);
    // The mode is cast straight to fat_open_mode, so its values 0 to 2 must keep their meaning
    // there. A mode with any higher bit set is refused, so the caller strips those first.
    if (where.image == nullptr || handle < 0 || handle >= HANDLE_LIMIT || mode < 0 || mode > 2)
        return -1;
    image_handle& held = handles[static_cast<std::size_t>(handle)];
    held.file = fat_file{};
    if (where.image->volume->open(where.path, static_cast<fat_open_mode>(mode), held.file) !=
        fat_status::ok)
        return -1;
    held.drive = where.drive;
    return handle;
}

int image_close(int handle) {
    images_written = true;
    image_handle* held = handle_at(handle);
    if (held == nullptr) return -1;
    // The slot is freed even when the close fails, so the handle number can be used again; the
    // status is kept for the return value.
    const fat_status status = image_at(held->drive)->volume->close(held->file);
    *held = image_handle{};
    return result(status);
}

long image_read(int handle, void* buffer, unsigned count) {
    image_handle* held = handle_at(handle);
    if (held == nullptr) return -1;
    std::uint32_t done = 0;
    const fat_status status =
        image_at(held->drive)
            ->volume->read(held->file, static_cast<std::uint8_t*>(buffer), count, done);
    // If the read fails after some bytes, their count is returned, and -1 means that nothing was
    // read.
    return status == fat_status::ok || done > 0 ? static_cast<long>(done) : -1;
}

long image_write(int handle, const void* buffer, unsigned count) {
    images_written = true;
    image_handle* held = handle_at(handle);
    if (held == nullptr) return -1;
    std::uint32_t done = 0;
    const fat_status status =
        image_at(held->drive)
            ->volume->write(held->file, static_cast<const std::uint8_t*>(buffer), count, done);
    // A full volume is a short count, as DOS gives it.
    return status == fat_status::ok || status == fat_status::disk_full ? static_cast<long>(done)
                                                                       : -1;
}

long image_seek(int handle, long offset, int origin) {
    image_handle* held = handle_at(handle);
    if (held == nullptr || origin < 0 || origin > 2) return -1;
    // Origin 0 counts from the start, 1 from the current position, 2 from the end. With size 100,
    // offset -10 from the end gives 90, and -101 is refused as negative.
    const long long base = origin == 0 ? 0 : origin == 1 ? held->file.position : held->file.size;
    const long long position = base + offset;
    // A position must fit the 32 bits of the FAT file. One past the end is accepted, and the seek
    // itself writes nothing to the volume.
    if (position < 0 || position > 0xFFFFFFFFLL) return -1;
    held->file.position = static_cast<std::uint32_t>(position);
    return static_cast<long>(position);
}

int image_set_file_time(int handle, std::uint16_t time, std::uint16_t date) {
    images_written = true;
    image_handle* held = handle_at(handle);
    if (held == nullptr) return -1;
    return result(image_at(held->drive)->volume->set_file_time(held->file, {time, date}));
}

int image_delete(const char* path, int current_drive) {
    images_written = true;
    const volume_path where = locate(path, current_drive);
    if (where.image == nullptr) return -1;
    fat_entry entry;
    // Files only, and read-only ones stay, as DOS deletes.
    if (where.image->volume->stat(where.path, entry) != fat_status::ok ||
        (entry.attributes & (ATTR_DIRECTORY | ATTR_READ_ONLY | ATTR_VOLUME)) != 0)
        return -1;
    return result(where.image->volume->remove(where.path));
}

int image_get_attributes(const char* path, int current_drive) {
    const volume_path where = locate(path, current_drive);
    int attributes = 0;
    if (where.image == nullptr ||
        where.image->volume->get_attributes(where.path, attributes) != fat_status::ok)
        return -1;
    return attributes;
}

int image_set_attributes(const char* path, int attributes, int current_drive) {
    images_written = true;
    const volume_path where = locate(path, current_drive);
    if (where.image == nullptr) return -1;
    return result(where.image->volume->set_attributes(where.path, attributes));
}

int image_rename(const char* from, const char* to, int current_drive) {
    images_written = true;
    const volume_path source = locate(from, current_drive);
    const volume_path target = locate(to, current_drive);
    // Both names must be on one drive. A target without a letter is on current_drive, not the
    // source's drive, so "A:X" to "Y" fails while C: is current. The root cannot be renamed.
    if (source.image == nullptr || source.drive != target.drive || source.path.empty()) return -1;
    return result(source.image->volume->rename(source.path, target.path));
}

int image_same_file(const char* a, const char* b, int current_drive) {
    const volume_path first = locate(a, current_drive);
    const volume_path second = locate(b, current_drive);
    // Equal drive numbers also mean that second has an image, so testing first is enough.
    if (first.image == nullptr || first.drive != second.drive) return 0;
    // A volume holds each entry at one path (the names are its 8.3 names).
    fat_entry entry;
    // Case is ignored since the paths are as typed. The entry must exist too: one missing name
    // given twice is not the same file.
    return ascii_iequal(first.path, second.path) &&
                   first.image->volume->stat(first.path, entry) == fat_status::ok
               ? 1
               : 0;
}

// ---- Searches --------------------------------------------------------------------------------

int image_find_first(void* area, const char* path, int attributes, bool names_only,
                     int current_drive) {
    const volume_path where = locate(path, current_drive);
    if (where.image == nullptr || area == nullptr) return -1;
    // Claims the slot before the outcome is known, so each failing return below has to forget it,
    // or a later find-next would go on with a stale search.
    image_find& find = new_find(area);
    find.drive = where.drive;
    find.names_only = names_only;
    fat_entry entry;
    // "." and ".." (and a drive's root) name the directory they lead to, found as itself.
    if (where.last.empty() || where.last == "." || where.last == "..") {
        // Such a name has one answer at most and nothing to continue, so the key is dropped and
        // image_find_next gives -1 for it.
        forget_find(area);
        if ((attributes & ATTR_DIRECTORY) == 0 ||
            where.image->volume->stat(where.path, entry) != fat_status::ok ||
            (entry.attributes & ATTR_DIRECTORY) == 0 || where.last.empty())
            return -1;
        // The program gets back the "." or ".." it asked for, not the name of the directory behind
        // it.
        entry.name = std::string(where.last);
        put_find_entry(area, entry, names_only);
        return 0;
    }
    // Only the low byte holds search attributes, so anything above it is cut off.
    if (where.image->volume->find_first(where.path, attributes & 0xFF, find.search, entry) !=
        fat_status::ok) {
        forget_find(area);
        return -1;
    }
    put_find_entry(area, entry, names_only);
    return 0;
}

namespace {

// The next entry of the search a key (area or FCB) holds: 1 found, 0 none
// left, -1 when the key holds no image search.
int next_entry(const void* key, image_find*& find, fat_entry& entry) {
    find = find_for(key);
    // The -1 is kept apart from "none left", so the caller can tell a key that was never an image
    // search from one that ran out.
    if (find == nullptr) return -1;
    image_drive* image = image_at(find->drive);
    // Whatever keeps the volume from giving an entry counts as 0, and so does a drive no longer
    // mapped. The key stays known after the last entry.
    return image != nullptr && image->volume->find_next(find->search, entry) == fat_status::ok;
}

}  // namespace

int image_find_next(void* area) {
    image_find* find = nullptr;
    fat_entry entry;
    const int found = next_entry(area, find, entry);
    // Turns the inner 1, 0, -1 into this call's own values: 0 for found, 1 for none left, -1 for
    // no image search.
    if (found <= 0) return found < 0 ? -1 : 1;
    put_find_entry(area, entry, find->names_only);
    return 0;
}

void forget_image_find(void* area) {
    forget_find(area);
}

int image_search_first(const std::uint8_t* fcb, int drive, int attributes,
                       const std::uint8_t pattern[11], void* area) {
    image_drive* image = image_at(drive);
    if (image == nullptr) return 0xFF;
    // The FCB's address is the key, so the program must go on with the FCB at the same place.
    image_find& find = new_find(fcb);
    find.drive = drive;
    fat_entry entry;
    if (image->volume->find_first(in_current(*image, pattern_text(pattern)), attributes,
                                  find.search, entry) != fat_status::ok) {
        forget_find(fcb);
        return 0xFF;
    }
    put_fcb_entry(fcb, drive, entry, area);
    return 0;
}

int image_search_next(const std::uint8_t* fcb, void* area) {
    image_find* find = nullptr;
    fat_entry entry;
    const int found = next_entry(fcb, find, entry);
    // FFh is the DOS answer for no more entries, while -1 says that this FCB has no search on an
    // image.
    if (found <= 0) return found < 0 ? -1 : 0xFF;
    put_fcb_entry(fcb, find->drive, entry, area);
    return 0;
}

void forget_image_search(const std::uint8_t* fcb) {
    forget_find(fcb);
}

int image_delete_fcb(int drive, int attributes, const std::uint8_t pattern[11]) {
    images_written = true;
    image_drive* image = image_at(drive);
    if (image == nullptr) return 0xFF;
    // The names first, then the deletes: a search does not run over entries it freed.
    std::vector<std::string> names;
    fat_search search;
    fat_entry entry;
    // This search is local and takes no slot in finds, so a search the program has running is not
    // pushed out. Directories, volume labels and read-only files that match are left alone without
    // an error.
    for (fat_status status = image->volume->find_first(in_current(*image, pattern_text(pattern)),
                                                       attributes, search, entry);
         status == fat_status::ok; status = image->volume->find_next(search, entry))
        if ((entry.attributes & (ATTR_DIRECTORY | ATTR_READ_ONLY | ATTR_VOLUME)) == 0)
            names.push_back(entry.name);
    int deleted = 0;
    for (const std::string& name : names)
        if (image->volume->remove(in_current(*image, name)) == fat_status::ok) ++deleted;
    // One deleted file is enough for success. FFh means that nothing matched or that none of the
    // matches could be removed.
    return deleted > 0 ? 0 : 0xFF;
}
