// The space a file's deletion gives back to its drive, so that a command can
// tell before it deletes whether deleting would make room at all.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "dos/dos.h"
#include "dos/images.h"
#include "dos/layer.h"

namespace {

constexpr std::int64_t STAT_BLOCK_SIZE = 512;  // the unit of st_blocks

}  // namespace

std::int64_t dos_file_space(const char* path) {
    // On a FAT volume a file's clusters are its own and hold at least its size.
    if (image_path_drive(path, dos_current_disk()) >= 0) {
        dos_find_data found{};
        void* const previous = dos_get_dta();
        dos_set_dta(&found);
        const int result = dos_find_first(path, ATTR_HIDDEN | ATTR_SYSTEM | ATTR_READ_ONLY);
        dos_set_dta(previous);
        return result == 0 ? static_cast<std::int64_t>(found.size) : -1;
    }
    std::string host_path;
    struct stat info {};
    if (!examine_existing(path, host_path, info) || !S_ISREG(info.st_mode)) return -1;
    // A link goes, its target stays; another hard link keeps the blocks.
    struct stat entry {};
    if (lstat(host_path.c_str(), &entry) != 0 || S_ISLNK(entry.st_mode) || entry.st_nlink > 1)
        return 0;
    // What is allocated, not the size: a sparse file gives back less.
    return static_cast<std::int64_t>(entry.st_blocks) * STAT_BLOCK_SIZE;
}
