#pragma once
// ARC archives: the open archive while its members are browsed.

#include <cstdint>

extern int archive_handle;            // -1 when no archive is open
extern std::uint32_t member_remaining;  // packed bytes of the member still to read
