#include "arc/arc.h"

int archive_handle = -1;
std::uint32_t member_remaining = 0;
