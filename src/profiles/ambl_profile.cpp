// The VT52-style profile of ambl. ("\033E" rather than "\x1bE", which would
// read as one hex escape.)
#include "profiles/profile.h"

constinit terminal_profile profile = make_profile("\x1bp", "\x1bq", "\033E", "\033EAMBL  3 - %s\n");
extern const char PROGRAM_NAME[] = "ambl";
