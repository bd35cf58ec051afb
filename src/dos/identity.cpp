// Whether two DOS names reach one host file, so a copy never truncates its own source.
#include <sys/stat.h>

#include "dos/dos.h"
#include "dos/images.h"
#include "dos/layer.h"

int dos_same_file(const char* a, const char* b) {
    const int current = dos_current_disk();
    if (image_path_drive(a, current) >= 0 || image_path_drive(b, current) >= 0)
        return image_same_file(a, b, current);
    std::string host_a, host_b;
    struct stat info_a {};
    struct stat info_b {};
    if (!examine_existing(a, host_a, info_a) || !examine_existing(b, host_b, info_b)) return 0;
    return info_a.st_dev == info_b.st_dev && info_a.st_ino == info_b.st_ino ? 1 : 0;
}
