// A FAT sector device over a host image file.
#include "support/fat_file_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Without O_CREAT a missing image is not made: open gives -1, which is_open() reports.
fat_file_device::fat_file_device(const std::string& path, bool writable)
    : fd_(::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC)) {}

fat_file_device::~fat_file_device() {
    if (fd_ >= 0) ::close(fd_);
}

bool fat_file_device::read(std::uint64_t offset, std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        // pread may return fewer bytes than asked, so the loop moves on by what came: 512 wanted
        // and 200 got leaves 312 at offset + 200. The descriptor's own position is not used.
        const ssize_t got = ::pread(fd_, data, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // an error, or the end of the image
        data += got;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

bool fat_file_device::write(std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t put = ::pwrite(fd_, data, length, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        // Pieces written before the failure stay in the image, so false does not mean that nothing
        // changed.
        if (put <= 0) return false;
        data += put;
        offset += static_cast<std::uint64_t>(put);
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

bool fat_file_device::flush() {
    return ::fdatasync(fd_) == 0;
}
