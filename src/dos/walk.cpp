// What a tree walk needs to know of a host directory before it lists it:
// which directory it is (device and inode, so that a link back up the tree is
// not entered again), or that its host path is longer than the host takes.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <string>

#include "dos/dos.h"
#include "dos/images.h"
#include "dos/layer.h"

int dos_dir_identity(const char* path, dos_dir_id& id) {
    // A FAT volume has no links to lead back up, nor a host path to outgrow.
    if (image_path_drive(path, dos_current_disk()) >= 0) return -1;
    std::string host_path;
    struct stat info {};
    errno = 0;
    if (!examine_existing(path, host_path, info))
        return errno == ENAMETOOLONG || host_path.size() >= PATH_MAX ? DOS_PATH_TOO_LONG : -1;
    if (!S_ISDIR(info.st_mode)) return -1;
    id.device = static_cast<std::uint64_t>(info.st_dev);
    id.inode = static_cast<std::uint64_t>(info.st_ino);
    return 0;
}
