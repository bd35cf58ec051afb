// Stub: to be replaced.
#include "dirtable/dirtable.h"

std::int32_t size_k(std::uint32_t, int) { return 0; }
std::int32_t free_k(int) { return 0; }
