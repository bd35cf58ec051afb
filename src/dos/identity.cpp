// Whether two DOS names reach one host file, so a copy never truncates its own source.
#include "dos/dos.h"
#include "dos/host.h"
#include "dos/layer.h"

int dos_same_file(const char* a, const char* b) {
    std::string host_a, host_b;
    if (!resolve_existing(a, host_a) || !resolve_existing(b, host_b)) return 0;
    return same_host_file(host_a, host_b) ? 1 : 0;
}
