// Stub: to be replaced.
#include "dos/dos.h"
#include "dos/layer.h"

void dos_set_dta(void*) {}
void* dos_get_dta() { return nullptr; }
int dos_search_first(std::uint8_t*) { return 0xFF; }
int dos_search_next(std::uint8_t*) { return 0xFF; }
int dos_delete_fcb(std::uint8_t*) { return 0xFF; }
int dos_parse_name(const char*, std::uint8_t*, const char**) { return 0xFF; }
