// Stub: to be replaced.
#include <cstdlib>

#include "console/console.h"

void report_error(int, int, ...) {}
void* malloc_or_error(unsigned size) { return std::malloc(size); }
char* save_string(const char*) { return nullptr; }
