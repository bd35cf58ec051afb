// Stub: to be replaced.
#include "profiles/profile.h"

terminal_profile profile = {};
