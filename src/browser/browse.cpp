// Stub: to be replaced.
#include "browser/browser.h"
#include "dirtable/dirtable.h"

void browse_loop() { for (;;) {} }
void show_entry(const file_entry&) {}
const char* format_timestamp(std::uint16_t, std::uint16_t) { return ""; }
int dispatch_key(file_entry&) { return 0; }
