// Stub: to be replaced.
#include <cstdlib>

#include "dos/dos.h"
#include "dos/layer.h"

const char* dos_getenv(const char* name) { return std::getenv(name); }
int dos_exec(const char*) { return -1; }
int dos_child_exit_code() { return 0; }
void dos_terminate(int status) { restore_terminal(); std::exit(status); }
