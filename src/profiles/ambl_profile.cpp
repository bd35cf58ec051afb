// The VT52-style profile of ambl.
#include "profiles/profile.h"

constinit terminal_profile profile =
    make_profile("\x1bp", "\x1bq", "\x1b" "E", "\x1b" "EAMBL  3 - %s\n");
