// Stub: to be replaced.
#include "console/console.h"

void screen_printf(const char*, ...) {}
void screen_newline() {}
void clear_screen() {}
