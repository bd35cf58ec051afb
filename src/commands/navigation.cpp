// Stub: to be replaced.
#include "commands/commands.h"

void log_to() {}
void jump_to() {}
void show_space() {}
