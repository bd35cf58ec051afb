// Stub: to be replaced.
#include "commands/commands.h"
#include "dirtable/dirtable.h"

std::int32_t tagged_k = 0;
std::int32_t tagged_k1 = 0;
std::uint8_t find_pattern[11];

void tag_entry(file_entry&, int) {}
void tag_matching(const std::uint8_t*, int) {}
void wildcard_tag() {}
void retag() {}
