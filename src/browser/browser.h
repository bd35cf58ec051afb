#pragma once
// Program state, start-up and exit, the browse loop and its dispatcher, status
// and help, and the shell escape.

#include <cstdint>

struct file_entry;

// ---- Program state ----

extern int current_index;
extern int file_count;
extern int current_drive;
extern char drive_mask[80];
extern char current_dir[80];
extern int startup_drive;
extern char startup_dir[80];
extern int zoom_state;
extern int under_concurrent;
extern int under_concurrent_41;
extern const char* shell_program;
extern int file_table_segment;  // 0 while unallocated
extern int copy_buffer_segment;
extern std::uint8_t* copy_buffer;
extern unsigned copy_buffer_size;

// ---- Options area (patched in the program file, read at run time) ----

#pragma pack(push, 1)
struct options_block {
    char start_marker[16];  // "Option Start-->"
    std::int16_t view_width;
    std::int16_t view_lines;
    std::uint8_t show_timestamps;
    std::uint8_t reserved;
    char end_marker[16];  // "<--Option End. "
};
#pragma pack(pop)
static_assert(sizeof(options_block) == 38);
extern volatile options_block options;

// ---- Start-up and exit ----

[[noreturn]] void program_main(int argc, char** argv);
void startup();
void allocate_buffers(int with_table);
void release_buffers(int with_table);
void end_program();
// end_program, then the end with exit status 0 (X, and the end of piped keys).
[[noreturn]] void exit_program();

// ---- Browse loop ----

[[noreturn]] void browse_loop();
void show_entry(const file_entry& entry);
const char* format_timestamp(std::uint16_t time, std::uint16_t date);
int dispatch_key(file_entry& entry);
void show_status(int no_banner);
void show_help();
void shell_escape();

// ---- Stepping through the entries ----

struct index_step {
    int index;
    bool wrapped;  // passed an end of the list (an empty line is shown)
};
// The entry after index among count entries, wrapping to 0 after the last.
index_step next_index(int index, int count);
// The entry before index among count entries, wrapping to count - 1 before the first.
index_step previous_index(int index, int count);
