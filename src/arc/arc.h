#pragma once
// ARC archives: the open archive while its members are browsed.

#include <cstdint>

struct file_entry;

extern int archive_handle;              // -1 when no archive is open
extern std::uint32_t member_remaining;  // packed bytes of the member still to read

// Seeks the open archive to the member's data and makes it the input of the
// byte streams, with the member's packed size left to read.
void position_member(const file_entry& entry);
