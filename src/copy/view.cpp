// The V and P commands: a file shown a page at a time, or sent to the printer,
// cleaned for display on the way.
#include <cctype>
#include <cstdio>
#include <optional>

#include "console/console.h"
#include "copy/copy.h"
#include "copy/copy_internal.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "squeeze/squeeze.h"
#include "state/state.h"

namespace {

constexpr unsigned VIEW_REFILL = 2048;  // a small first read shows the first page soon
constexpr int CTRL_S = 0x13;
constexpr int CTRL_Z = 0x1A;
constexpr int UNIT_SEPARATOR = 0x1F;
constexpr int TAB_STOP = 8;

// What V puts on the screen for a 7-bit character: a control code other than
// the ones that move the cursor as counted (line feed, carriage return,
// backspace) or only ring (BEL) shows as the stand-in, so a file can neither
// send escape sequences (whose answers would come back as keys) nor switch
// the terminal's character set. Tabs are expanded before this.
char shown_on_screen(int c) {
    const bool passes = c == '\n' || c == '\r' || c == '\b' || c == '\a';
    return is_control_code(static_cast<unsigned char>(c)) && !passes ? CONTROL_STAND_IN
                                                                     : static_cast<char>(c);
}

}  // namespace

void view_file(const file_entry& entry, view_mode mode) {
    if ((entry.attr & ATTR_DIRECTORY) != 0) return;
    const bool to_printer = mode == view_mode::print;
    // The printer's own file would be read while every byte printed is added
    // to its end: the print would never end. It is refused, as a copy onto
    // its own source is; while zoomed the file read is the archive.
    char name[NAME_SIZE];
    entry_file_name(entry, name);
    const char* read_from = zoom_state != ZOOM_NONE ? archive_name : name;
    if (to_printer && dos_is_printer_file(read_from) != 0) {
        screen_printf("\a\nFile \"%s\" NOT PRINTED: the printer writes into it\n", read_from);
        return;
    }
    const int view_width = options.view_width;
    const int view_lines = options.view_lines;
    int line = 0;
    int column = -1;
    screen_printf("\n");
    stream_start_input(VIEW_REFILL);  // bounded by copy_buffer_size there
    // A member is read from the archive, positioned on it, through its method's
    // source; a squeezed file is shown as its unsqueezed text; any other file
    // from its first byte.
    sq_header header;
    sq_byte_reader squeezed{program_sq_decoder(), {}};
    byte_source source = STREAM_SOURCE;
    std::optional<input_file> input;
    if (zoom_state != ZOOM_NONE) {
        source = member_reader(entry, header);
    } else {
        input.emplace(open_or_error(name, 0));
        if (sq_read_header(program_sq_decoder(), header, STREAM_SOURCE, false, STREAM_WINDOW) ==
            SQ_HEADER_OK) {
            source = source_of(squeezed);
            line = 1;
            if (!to_printer) {
                char shown[SQ_NAME_SIZE];
                visible_text(header.name, shown, sizeof shown);
                screen_printf("Original filename (%s)\n", shown);
            }
        } else {
            // Read again from the first byte: a rewind would repeat only the last
            // fill, which with a small copy_buffer need not hold the file's start.
            dos_seek(input->file.handle, 0, 0);
            stream_start_input(VIEW_REFILL);
        }
    }
    if (!to_printer) {
        screen_printf("Press ^S to pause, ^X to abort, L for line, any key to go to next screen\n");
    }
    // V writes to the console (06h), P to the printer (05h), which keeps its escape codes.
    const auto put = [to_printer](int out) {
        if (to_printer) {
            dos_printer_char(static_cast<char>(out));
        } else {
            dos_put_char(shown_on_screen(out));
        }
    };
    int key = -1;  // the last key polled; -1 for none
    for (;;) {
        int c = source();
        if (c < 0 || c > 255) {
            // A member whose decoder gave up says so once its text has ended.
            if (zoom_state != ZOOM_NONE) report_member_failure();
            break;
        }
        c &= 0x7F;
        if (c == CTRL_Z) break;
        if (c == UNIT_SEPARATOR) c = '-';
        if (c == '\n' || column >= view_width) {
            ++line;
            column = -1;
        }
        if (line >= view_lines) {
            // The printer never waits: the last polled key decides, as a typed one would.
            if (!to_printer) {
                // A waiting read gives the key that polling 06h would, without
                // spinning, and a script's piped keys reach it.
                key = read_key();
                if (is_abort_key(key)) break;
            }
            if (key >= 0 && std::toupper(key) == 'L') {
                --line;  // one more line before the next stop
            } else {
                line = 0;
            }
            column = -1;
        }
        key = poll_key();
        if (key >= 0) {
            if (is_abort_key(key)) break;
            if (key == CTRL_S) read_key();  // the key that ends the pause is dropped
        }
        if (c == '\t') {
            do {
                put(' ');
                ++column;
            } while (column % TAB_STOP != 0);
        } else {
            put(c);
            ++column;
        }
    }
}
