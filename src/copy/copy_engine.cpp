// Stub: to be replaced.
#include "copy/copy.h"
#include "dirtable/dirtable.h"

int copy_file(const file_entry&, const char*, int) { return 1; }
void copy_command(const file_entry&) {}
void mass_copy(int) {}
void squeeze_prompt() {}
