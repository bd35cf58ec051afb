// Stub: to be replaced.
#include "dos/dos.h"
#include "dos/layer.h"

void init_memory() {}
int dos_allocate(unsigned, unsigned& largest) { largest = 0; return -1; }
int dos_free(int) { return -1; }
std::uint8_t* dos_block(int) { return nullptr; }
