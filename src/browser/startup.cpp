// Start-up and exit: the two DOS memory blocks, and the restart point around the browse loop.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "browser/browser.h"
#include "console/console.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "state/state.h"

namespace {

constexpr unsigned TABLE_PARAGRAPHS = 0x801;  // 1024 entries of 32 bytes, and one spare paragraph
constexpr unsigned COPY_PARAGRAPHS = 0xFFF;   // 65,520 bytes
constexpr unsigned PARAGRAPH = 16;
constexpr char DEFAULT_SHELL[] = "command";
constexpr char CONCURRENT[] = "CPCDOS";
constexpr char CONCURRENT_41[] = "CPCDOS 4.1";

void read_environment() {
    const char* os = dos_getenv("OS");
    if (os == nullptr) os = "";
    under_concurrent_41 = std::strcmp(os, CONCURRENT_41) == 0 ? 1 : 0;
    under_concurrent = std::strncmp(os, CONCURRENT, std::strlen(CONCURRENT)) == 0 ? 1 : 0;
    // A private copy: the look-up's result may not outlive the next look-up.
    const char* comspec = dos_getenv("COMSPEC");
    shell_program = comspec != nullptr ? save_string(comspec) : DEFAULT_SHELL;
}

// Loads the first word of the first argument, or the default mask when there is
// none or the load refuses it.
void load_first_directory(int argc, char** argv) {
    if (argc > 1 && argv[1] != nullptr) {
        const char* start = argv[1] + std::strspn(argv[1], " \t");
        std::size_t length = std::strcspn(start, " \t");
        // A word longer than a DOS command tail is refused whole: cut short, it
        // could name another directory than the one asked for. So is one with
        // bytes of 80h or more (a UTF-8 name), which no DOS keyboard types.
        const bool seven_bit =
            std::all_of(start, start + length, [](char c) { return (c & 0x80) == 0; });
        char word[LINE_SIZE];
        if (length > 0 && length < sizeof word && seven_bit) {
            std::memcpy(word, start, length);
            word[length] = 0;
            // A drive that does not exist is named before the default is loaded instead.
            if (!report_missing_drive(word) && load_directory(word) == 0) return;
        }
    }
    load_directory(drive_mask);
}

// A script that pipes the keys learns from the status whether the run went
// as asked; at a terminal the user has seen every message.
[[noreturn]] void end_with_status(bool inside_command) {
    end_program();
    const bool batch = dos_device_info(0) == 0;
    dos_terminate(batch && (inside_command || failure_reported()) ? 1 : 0);
}

}  // namespace

void program_main(int argc, char** argv) {
    answer_unix_options(argc, argv);
    refuse_unusable_settings();
    dos_init();
    dos_set_input_end_handler(end_of_input);
    zoom_state = ZOOM_NONE;
    read_environment();
    startup();
    load_first_directory(argc, argv);
    // The restart point: the log command and Z on a directory come back here.
    for (bool first = true;; first = false) {
        try {
            show_status(0);
            // Below the banner, which may clear the screen: never another
            // directory than the one started in without a word.
            if (first && dos_start_note() != nullptr)
                screen_printf("Starting in %c:%s: %s.\n", 'A' + startup_drive, startup_dir,
                              dos_start_note());
            current_index = 0;
            browse_loop();
        } catch (const restart_jump&) {
        } catch (const browse_jump&) {
            // Raised before the browse loop armed its own point: browse afresh.
        }
    }
}

void startup() {
    current_drive = dos_current_disk();
    std::snprintf(drive_mask, sizeof drive_mask, "%c:%s", 'A' + current_drive, "*.*");
    startup_drive = current_drive;
    read_rooted_dir(startup_dir, sizeof startup_dir);
    std::snprintf(current_dir, sizeof current_dir, "%c:%.77s", 'A' + current_drive, startup_dir);
    allocate_buffers(1);
}

void read_rooted_dir(char* out, std::size_t size) {
    if (size < 2) {
        if (size == 1) out[0] = 0;
        return;
    }
    char dir[80] = "";  // what DOS fills
    if (dos_get_current_dir(0, dir) != 0) dir[0] = 0;
    // The precision bounds the read should DOS leave the buffer unterminated,
    // and keeps the text within out after its backslash.
    const std::size_t room = std::min(sizeof dir, size - 2);
    std::snprintf(out, size, "\\%.*s", static_cast<int>(room), dir);
}

void allocate_buffers(int with_table) {
    unsigned largest = 0;
    if (with_table) {
        int segment = dos_allocate(TABLE_PARAGRAPHS, largest);
        file_table_segment = segment > 0 ? segment : 0;
    }
    unsigned paragraphs = COPY_PARAGRAPHS;
    int segment = dos_allocate(paragraphs, largest);
    if (segment <= 0) {
        // DOS names the largest block it has; take that instead.
        paragraphs = largest < COPY_PARAGRAPHS ? largest : 0;
        segment = paragraphs > 0 ? dos_allocate(paragraphs, largest) : -1;
    }
    if (segment > 0) {
        copy_buffer_segment = segment;
        copy_buffer = dos_block(segment);
        copy_buffer_size = paragraphs * PARAGRAPH;
    } else {
        copy_buffer_segment = 0;
        copy_buffer = nullptr;
        copy_buffer_size = 0;
    }
    if (copy_buffer_size == 0 || file_table_segment == 0)
        report_error(ERROR_FATAL, MESSAGE_NO_MEMORY);
}

void release_buffers(int with_table) {
    if (with_table && file_table_segment != 0) {
        dos_free(file_table_segment);
        file_table_segment = 0;
    }
    if (copy_buffer_segment != 0) dos_free(copy_buffer_segment);
    copy_buffer_segment = 0;
    copy_buffer = nullptr;
    copy_buffer_size = 0;
}

void exit_program() {
    end_with_status(false);
}

void end_of_input() {
    end_with_status(!waiting_for_command());
}

void end_program() {
    dos_select_disk(startup_drive);
    dos_change_dir(startup_dir);
    release_buffers(1);
}
