// Stub: to be replaced.
#include "copy/copy.h"

int input_handle = -1;
unsigned in_pos = NOTHING_BUFFERED;
unsigned in_len = 0;
unsigned out_start = 0;
unsigned out_pos = 0;
unsigned out_end = 0;

void stream_start_input(unsigned) {}
int stream_get_byte() { return -1; }
void stream_put_byte(int) {}
void stream_put_word(unsigned) {}
bool stream_flush(int) { return false; }
int stream_transfer(byte_source, int) { return TRANSFER_WRITE_FAILED; }
int open_or_error(const char*, int) { return -1; }
int create_or_error(const char*) { return -1; }
