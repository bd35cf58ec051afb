// Stub: to be replaced.
#include "dos/dos.h"
#include "dos/layer.h"

void init_drives() {}
std::string drive_root(int) { return {}; }
int drive_of(const char*) { return -1; }
void dos_reset_disk() {}
int dos_select_disk(int) { return 26; }
int dos_current_disk() { return 2; }
int dos_get_current_dir(int, char* buffer) { buffer[0] = 0; return 0; }
int dos_change_dir(const char*) { return -1; }
int dos_make_dir(const char*) { return -1; }
int dos_remove_dir(const char*) { return -1; }
