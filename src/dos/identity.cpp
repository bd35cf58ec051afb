// Whether two DOS names reach one host file, so a copy never truncates its own source.
#include <sys/stat.h>

#include "dos/dos.h"
#include "dos/layer.h"

int dos_same_file(const char* a, const char* b) {
    std::string host_a, host_b;
    if (!resolve_existing(a, host_a) || !resolve_existing(b, host_b)) return 0;
    struct stat stat_a {};
    struct stat stat_b {};
    if (stat(host_a.c_str(), &stat_a) != 0 || stat(host_b.c_str(), &stat_b) != 0) return 0;
    return stat_a.st_dev == stat_b.st_dev && stat_a.st_ino == stat_b.st_ino ? 1 : 0;
}
