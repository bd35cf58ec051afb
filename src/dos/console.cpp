// Stub: to be replaced.
#include "dos/dos.h"
#include "dos/layer.h"

void dos_init() { init_drives(); init_memory(); init_console(); }
void dos_set_input_end_handler(void (*)()) {}
int dos_read_key_echo() { return 'X'; }
int dos_read_key() { return '\r'; }
int dos_poll_key() { return -1; }
void dos_put_char(char) {}
void dos_print_string(const char*) {}
void dos_printer_char(char) {}
void init_console() {}
void restore_terminal() {}
void end_print_job() {}
