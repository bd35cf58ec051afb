// Stub: to be replaced.
#include "browser/browser.h"

void show_status(int) {}
void show_help() {}
void shell_escape() {}
