// Stub: to be replaced.
#include "copy/copy.h"
#include "dirtable/dirtable.h"

void view_file(const file_entry&, int) {}
