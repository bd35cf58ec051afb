// Stub: to be replaced.
#include "browser/browser.h"

int current_index = 0;
int file_count = 0;
int current_drive = 0;
char drive_mask[80];
char current_dir[80];
int startup_drive = 0;
char startup_dir[80];
int zoom_state = 0;
int under_concurrent = 0;
int under_concurrent_41 = 0;
const char* shell_program = "command";
int file_table_segment = 0;
int copy_buffer_segment = 0;
std::uint8_t* copy_buffer = nullptr;
unsigned copy_buffer_size = 0;
volatile options_block options = {"Option Start-->", 80, 24, 0, 0, "<--Option End. "};

void program_main(int, char**) { for (;;) {} }
void startup() {}
void allocate_buffers(int) {}
void release_buffers(int) {}
void end_program() {}
