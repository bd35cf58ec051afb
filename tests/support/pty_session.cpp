// Stub: to be replaced by the pseudo-terminal driver.
#include "support/pty_session.h"
