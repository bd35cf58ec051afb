// The ANSI profile of ambrel.
#include "profiles/profile.h"

constinit terminal_profile profile =
    make_profile("\x1b[7m", "\x1b[0m", "\x1b[H\x1b[2J", "\nAMBREL 3 - %s\n");
extern const char PROGRAM_NAME[] = "ambrel";
