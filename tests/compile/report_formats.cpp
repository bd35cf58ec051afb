// Calls of report_error and abandon_command that must build (FITTING) or must
// not (each other case): the compiler checks a message's values against its text.
#include "console/console.h"

void report_calls() {
#if defined(FITTING)
    report_error(ERROR_RETURN, MESSAGE_NO_SPACE, 'C', 12);
    report_error(ERROR_RETURN, MESSAGE_CANT_ALLOCATE, 2048u);
    report_error(ERROR_RETURN, MESSAGE_NOT_COPIED, "A.TXT");
    report_error(ERROR_RETURN, MESSAGE_CRC_FAILED);
    abandon_command(MESSAGE_CANT_OPEN, "A.TXT");
#elif defined(TEXT_FOR_A_NUMBER)
    report_error(ERROR_RETURN, MESSAGE_NO_SPACE, "C", 12);
#elif defined(VALUE_MISSING)
    abandon_command(MESSAGE_CANT_OPEN);
#elif defined(VALUE_TOO_MANY)
    report_error(ERROR_RETURN, MESSAGE_CRC_FAILED, 1);
#elif defined(NUMBER_TOO_WIDE)
    report_error(ERROR_RETURN, MESSAGE_TOO_MANY_FILES, 1LL);
#endif
}
