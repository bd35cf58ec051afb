#pragma once
// A FAT sector device over a host image file, with plain POSIX calls, for the
// tests that check our writes with dosfstools and mtools.

#include <string>

#include "fat/fat.h"

class fat_file_device : public fat_device {
   public:
    // Opens the image for reading, and for writing too when writable; is_open() says whether it
    // could.
    fat_file_device(const std::string& path, bool writable);
    ~fat_file_device() override;
    fat_file_device(const fat_file_device&) = delete;
    fat_file_device& operator=(const fat_file_device&) = delete;
    bool is_open() const { return fd_ >= 0; }

    bool read(std::uint64_t offset, std::uint8_t* data, std::size_t length) override;
    bool write(std::uint64_t offset, const std::uint8_t* data, std::size_t length) override;
    bool flush() override;

   private:
    int fd_ = -1;
};
