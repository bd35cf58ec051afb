// Stub: to be replaced.
#include "console/console.h"

bool is_abort_key(int) { return false; }
char* get_line(char* buffer) { buffer[0] = 0; return buffer; }
int prompt_line(char* buffer) { get_line(buffer); return 1; }
int check_abort() { return 0; }
int read_answer() { return 0; }
