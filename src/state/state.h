#pragma once
// The program state: one global set of values that every subsystem reads, and
// the options block patched in the program file. Sits directly above dos/.

#include <cstddef>
#include <cstdint>
#include <span>

// ---- Program state ----

extern int current_index;
extern int file_count;
extern int current_drive;
extern char drive_mask[80];
extern char current_dir[80];
extern int startup_drive;
extern char startup_dir[80];
// Whether an archive is zoomed, and whether a command wrote into the browsed directory meanwhile.
enum zoom_mode { ZOOM_NONE = 0, ZOOM_OPEN = 1, ZOOM_WROTE_BROWSED = 2 };
extern zoom_mode zoom_state;
extern int under_concurrent;
extern int under_concurrent_41;
extern const char* shell_program;
extern int file_table_segment;  // 0 while unallocated
extern int copy_buffer_segment;
extern std::uint8_t* copy_buffer;
extern unsigned copy_buffer_size;

// ---- Options area (patched in the program file, read at run time) ----

// The markers, each with its NUL, by which patch tools find the block.
inline constexpr char OPTION_START_MARKER[] = "Option Start-->";
inline constexpr char OPTION_END_MARKER[] = "<--Option End. ";

#pragma pack(push, 1)
struct options_block {
    char start_marker[sizeof OPTION_START_MARKER];
    std::int16_t view_width;
    std::int16_t view_lines;
    std::uint8_t show_timestamps;
    std::uint8_t reserved;
    char end_marker[sizeof OPTION_END_MARKER];
};
#pragma pack(pop)
static_assert(sizeof(options_block) == 38);
extern volatile options_block options;
