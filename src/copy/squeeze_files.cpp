// The two steps of the Q command: squeeze_file writes the squeezed form of a
// file, unsqueeze_file restores a squeezed one. Both run the SQ codec over the
// byte streams of copy_buffer; a file they cannot squeeze or unsqueeze is
// copied unchanged to another directory, or untagged in the browsed one.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "console/console.h"
#include "copy/copy.h"
#include "copy/copy_internal.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "squeeze/squeeze.h"
#include "state/state.h"

namespace {

// The program's one squeezer.
sq_encoder_state the_sq_encoder;

// Thirteen backspaces: back over " Analyzing..." to the space before it.
constexpr char BACK_OVER_ANALYZING[] = "\b\b\b\b\b\b\b\b\b\b\b\b\b";
constexpr int TRAILER_SIZE = 8;

// A file neither step changes: copied unchanged into another directory, or
// untagged quietly in the browsed one.
void pass_on(const file_entry& entry, const char* destination, int same_dir) {
    if (same_dir == 0) {
        char target[TARGET_SIZE];
        std::snprintf(target, sizeof target, "%s", destination);
        append_entry_name(target, entry);
        copy_file(entry, target, 0);
        return;
    }
    file_entry untagged = entry;
    tag_entry(untagged, TM_DROP);
}

// Makes the output area of copy_buffer run from out_from to its end.
void split_buffer(unsigned out_from) {
    out_start = out_from;
    out_pos = out_from;
    out_end = copy_buffer_size;
}

// Whether a stored name can name a file of its own in a directory.
bool usable_name(const char* name) {
    if (name[0] == 0) return false;
    if (std::strspn(name, ".") == std::strlen(name)) return false;  // "." and ".." name directories
    for (const char* c = name; *c != 0; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

// The output is discarded and message 3 reported for its drive.
[[noreturn]] void discard_output(input_file& input, owned_handle& output, const char* path,
                                 int drive) {
    input.close();
    output.close();
    dos_delete(path);
    report_no_space(drive);
}

// NAME.TXT becomes NAME.TQT, NAME.C NAME.CQ and NAME NAME.QQQ.
void squeezed_name(const file_entry& entry, char (&name)[NAME_SIZE]) {
    std::uint8_t fcb[sizeof entry.name];
    std::memcpy(fcb, entry.name, sizeof fcb);
    if (fcb[8] == ' ') {
        fcb[8] = fcb[9] = fcb[10] = 'Q';
    } else {
        fcb[9] = 'Q';
    }
    std::snprintf(name, sizeof name, "%s", fcb_to_name(fcb));
}

void show_analyzing() {
    screen_printf("\b\b\b\b\b\b\b\b\b\b\bAnalyzing...");
}

// The reduction in percent. A file under 100 bytes has no hundredth to divide
// by: its percentage is taken exactly instead.
long reduction_percent(std::int32_t size, long length) {
    if (size >= 100) return static_cast<std::int32_t>(size - length) / (size / 100);
    if (size <= 0) return 0;
    return static_cast<long>(size - length) * 100 / size;
}

}  // namespace

void unsqueeze_file(const file_entry& entry, const char* destination, int same_dir) {
    // The output area is a quarter of the block or more, so that every write
    // but the last fills whole pages of the file; the input takes the rest.
    const unsigned out_size = page_sized_area(copy_buffer_size - copy_buffer_size / 4);
    stream_start_input(copy_buffer_size - out_size);
    split_buffer(copy_buffer_size - out_size);
    char source_name[NAME_SIZE];
    entry_file_name(entry, source_name);
    input_file input(open_or_error(source_name, 0));

    sq_header header;
    sq_decoder_state& decoder = program_sq_decoder();
    if (sq_read_header(decoder, header, STREAM_SOURCE, false, STREAM_WINDOW) != SQ_HEADER_OK) {
        input.close();
        pass_on(entry, destination, same_dir);
        return;
    }
    // The stored name is outside input: only its last component is used, and
    // it is shown with its control characters made visible.
    const char* stored = base_name(header.name);
    char shown[SQ_NAME_SIZE];
    visible_text(header.name, shown, sizeof shown);
    screen_printf("(%s)", shown);
    char target[TARGET_SIZE];
    std::snprintf(target, sizeof target, "%s", destination);
    join_path(target, sizeof target, stored);
    if (!usable_name(stored)) report_name_error(MESSAGE_CANT_CREATE, target);
    // Creating the squeezed file itself would truncate it before it is read.
    if (dos_same_file(source_name, target) != 0) report_name_error(MESSAGE_CANT_CREATE, target);

    owned_handle output(create_or_error(target));
    const block_source unsqueezed{[](void* context, std::span<std::uint8_t> out) {
                                      return sq_get_bytes(*static_cast<sq_decoder_state*>(context),
                                                          out);
                                  },
                                  &decoder};
    transfer_result result = stream_transfer_blocks(unsqueezed, output.handle);
    if (result == TRANSFER_DONE && decoder.sum != header.checksum) result = TRANSFER_CHECK_FAILED;
    if (result == TRANSFER_WRITE_FAILED)
        discard_output(input, output, target, destination_drive(destination));
    if (result == TRANSFER_DONE) {
        std::uint16_t date = 0;
        std::uint16_t time = 0;
        if (sq_read_trailer(STREAM_SOURCE, date, time)) {
            if (under_concurrent != 0) {
                std::uint8_t byte = 0;
                dos_seek(output.handle, 0, 0);
                dos_read(output.handle, &byte, 1);
            }
            dos_set_file_time(output.handle, time, date);
        }
    } else {
        report_error(ERROR_RETURN, MESSAGE_CRC_FAILED);
    }
    input.close();
    output.close();
    if (same_dir != 0) update_entry(target);
}

void squeeze_file(const file_entry& entry, const char* destination, int same_dir) {
    char source_name[NAME_SIZE];
    entry_file_name(entry, source_name);
    input_file input(open_or_error(source_name, 0));
    stream_start_input(copy_buffer_size);

    std::uint8_t magic[2] = {};
    if (dos_read(input.file.handle, magic, sizeof magic) == 2 && magic[0] == (SQ_MAGIC & 0xFF) &&
        magic[1] == (SQ_MAGIC >> 8)) {
        input.close();
        pass_on(entry, destination, same_dir);
        return;
    }
    screen_printf(" Scanning...");
    dos_seek(input.file.handle, 0, 0);
    sq_encoder_state& encoder = the_sq_encoder;
    sq_encoder_start(encoder, STREAM_SOURCE, STREAM_WINDOW);
    const std::uint32_t predicted = sq_analyze(encoder, show_analyzing);
    const auto size = static_cast<std::int32_t>(entry.size);
    if (static_cast<std::int32_t>(predicted) >= size) {
        screen_printf("%s%-15s", BACK_OVER_ANALYZING, "");
        input.close();
        pass_on(entry, destination, same_dir);
        return;
    }

    char name[NAME_SIZE];
    squeezed_name(entry, name);
    char target[TARGET_SIZE];
    std::snprintf(target, sizeof target, "%s", destination);
    join_path(target, sizeof target, name);
    // NAME.TQT squeezes to itself: the create would truncate it before the
    // second pass reads it.
    if (dos_same_file(source_name, target) != 0) report_name_error(MESSAGE_CANT_CREATE, target);
    owned_handle output(create_or_error(target));
    char shown[NAME_SIZE + 2];
    std::snprintf(shown, sizeof shown, "(%s)", name);
    screen_printf("%s%-15s", BACK_OVER_ANALYZING, shown);

    // A file that came in whole with the first fill and leaves room for the
    // output is coded again from memory.
    const std::uint32_t read = encoder.bytes_read;
    if (read == in_len && read < copy_buffer_size / 2) {
        stream_rewind();
        split_buffer(in_len);
    } else {
        stream_start_input(copy_buffer_size / 2);
        dos_seek(input.file.handle, 0, 0);
        split_buffer(copy_buffer_size / 2);
    }
    sq_start_output(encoder, source_name);
    const int drive = destination_drive(destination);
    const block_source squeezed{[](void* context, std::span<std::uint8_t> out) {
                                    return sq_output_bytes(*static_cast<sq_encoder_state*>(context),
                                                           out);
                                },
                                &encoder};
    if (stream_transfer_blocks(squeezed, output.handle) != TRANSFER_DONE) {
        discard_output(input, output, target, drive);
    }
    std::uint8_t trailer[TRAILER_SIZE];
    const unsigned words[4] = {SQ_TRAILER_MAGIC, entry.date, entry.time,
                               (SQ_TRAILER_MAGIC + entry.date + entry.time) & 0xFFFF};
    for (int i = 0; i < 4; ++i) {
        trailer[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
        trailer[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    if (dos_write(output.handle, trailer, TRAILER_SIZE) != TRAILER_SIZE) {
        discard_output(input, output, target, drive);
    }
    const long length = dos_seek(output.handle, 0, 2);
    screen_printf(" %ld%% reduction", reduction_percent(size, length));
    input.close();
    output.close();
    if (same_dir != 0) update_entry(target);
}
