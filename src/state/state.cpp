// The program state and the options area.
#include "state/state.h"

#include <algorithm>

int current_index = 0;
int file_count = 0;
int current_drive = 0;
char drive_mask[80];
char current_dir[80];
int startup_drive = 0;
char startup_dir[80];
zoom_mode zoom_state = ZOOM_NONE;
int under_concurrent = 0;
int under_concurrent_41 = 0;
const char* shell_program = "command";
int file_table_segment = 0;
int copy_buffer_segment = 0;
std::uint8_t* copy_buffer = nullptr;
unsigned copy_buffer_size = 0;

namespace {

constexpr options_block make_options() {
    options_block block{};
    std::copy_n(OPTION_START_MARKER, sizeof OPTION_START_MARKER, block.start_marker);
    block.view_width = 80;
    block.view_lines = 24;
    std::copy_n(OPTION_END_MARKER, sizeof OPTION_END_MARKER, block.end_marker);
    return block;
}

}  // namespace

// Initialised data, found in the program file by its markers and patched there;
// volatile so every use reads the bytes the file holds.
constinit volatile options_block options = make_options();
