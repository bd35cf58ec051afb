// Stub: to be replaced.
#include "dos/dos.h"
#include "dos/layer.h"

int dos_create(const char*, int) { return -1; }
int dos_open(const char*, int) { return -1; }
int dos_close(int) { return -1; }
long dos_read(int, void*, unsigned) { return -1; }
long dos_write(int, const void*, unsigned count) { return count; }
int dos_delete(const char*) { return -1; }
long dos_seek(int, long, int) { return -1; }
int dos_get_attributes(const char*) { return -1; }
int dos_set_attributes(const char*, int) { return -1; }
int dos_rename(const char*, const char*) { return -1; }
int dos_set_file_time(int, std::uint16_t, std::uint16_t) { return -1; }
int dos_find_first(const char*, int) { return -1; }
int dos_find_next() { return -1; }
