// Byte streams over copy_buffer: a refilled input area for byte-at-a-time
// readers, an output area flushed to a handle, and the two opening operations
// that report their own failures.
#include <algorithm>
#include <bit>

#include "console/console.h"
#include "copy/copy.h"
#include "copy/copy_internal.h"
#include "dos/dos.h"
#include "state/state.h"

int input_handle = -1;
unsigned in_pos = NOTHING_BUFFERED;
unsigned in_len = 0;
unsigned out_start = 0;
unsigned out_pos = 0;
unsigned out_end = 0;

namespace {

// Whether a fill has delivered bytes since the input was started: a rewind
// may deliver them again only then.
bool fill_delivered = false;

int refill() {
    // The next request is as large as the last fill that delivered bytes.
    const unsigned ask = std::min(in_len, copy_buffer_size);
    const long got = copy_buffer != nullptr ? dos_read(input_handle, copy_buffer, ask) : -1;
    if (got <= 0) {
        // A failed read ends the data like the end of the file; in_len stays.
        in_pos = NOTHING_BUFFERED;
        return -1;
    }
    in_len = std::min(static_cast<unsigned>(got), ask);  // never more than was asked for
    fill_delivered = true;
    in_pos = 1;
    return copy_buffer[0];
}

// The output area must lie inside the block and hold at least one byte.
bool output_area_sound() {
    return out_end <= copy_buffer_size && out_start < out_end && out_pos >= out_start &&
           out_pos <= out_end;
}

}  // namespace

owned_handle::~owned_handle() {
    close();
}

void owned_handle::close() {
    if (handle >= 0) dos_close(handle);
    handle = -1;
}

void stream_start_input(unsigned refill_size) {
    in_len = std::min(refill_size, copy_buffer_size);
    in_pos = NOTHING_BUFFERED;
    fill_delivered = false;
}

int stream_get_byte() {
    // in_len may have been set by a user of the stream: keep inside the block.
    if (in_pos < in_len && in_pos < copy_buffer_size) return copy_buffer[in_pos++];
    return refill();
}

std::span<const std::uint8_t> stream_ready() {
    if (in_pos >= in_len || in_pos >= copy_buffer_size || copy_buffer == nullptr) return {};
    return {copy_buffer + in_pos, std::min(in_len, copy_buffer_size) - in_pos};
}

void stream_take(std::size_t count) {
    in_pos += static_cast<unsigned>(count);
}

void stream_rewind() {
    in_pos = fill_delivered ? 0 : NOTHING_BUFFERED;
}

void stream_put_byte(int byte) {
    // A header must fit into the output area; anything past its end is dropped.
    if (out_pos < out_end && out_end <= copy_buffer_size) {
        copy_buffer[out_pos++] = static_cast<std::uint8_t>(byte);
    }
}

void stream_put_word(unsigned word) {
    stream_put_byte(static_cast<int>(word & 0xFF));
    stream_put_byte(static_cast<int>((word >> 8) & 0xFF));
}

bool stream_flush(int handle) {
    // A position outside the block is a broken stream: nothing is written.
    if (out_start > out_pos || out_pos > copy_buffer_size) {
        out_pos = out_start;
        return false;
    }
    const unsigned count = out_pos - out_start;
    out_pos = out_start;
    if (count == 0) return true;  // on DOS a write of 0 bytes would cut the file here
    return dos_write(handle, copy_buffer + out_start, count) == static_cast<long>(count);
}

transfer_result stream_transfer(int (*source)(), int handle) {
    if (!output_area_sound()) return TRANSFER_WRITE_FAILED;
    // A header may already fill the area.
    if (out_pos == out_end && !stream_flush(handle)) return TRANSFER_WRITE_FAILED;
    for (;;) {
        const int c = source();
        if (c < 0 || c > 255) break;
        copy_buffer[out_pos++] = static_cast<std::uint8_t>(c);
        if (out_pos >= out_end && !stream_flush(handle)) return TRANSFER_WRITE_FAILED;
    }
    return stream_flush(handle) ? TRANSFER_DONE : TRANSFER_WRITE_FAILED;
}

transfer_result stream_transfer_blocks(block_source source, int handle) {
    if (!output_area_sound()) return TRANSFER_WRITE_FAILED;
    // Flushed whenever the area is full, as stream_transfer flushes.
    for (;;) {
        if (out_pos == out_end && !stream_flush(handle)) return TRANSFER_WRITE_FAILED;
        const unsigned room = out_end - out_pos;
        const std::size_t got = source({copy_buffer + out_pos, room});
        out_pos += static_cast<unsigned>(got);
        if (got < room) break;
    }
    return stream_flush(handle) ? TRANSFER_DONE : TRANSFER_WRITE_FAILED;
}

unsigned page_sized_area(unsigned room) {
    constexpr unsigned PAGE = 4096;
    return room >= PAGE ? std::bit_floor(room) : room;
}

void report_name_error(checked_message<const char*> message, const char* name) {
    // The name may come from a file's data (a squeezed file's stored name).
    char shown[TARGET_SIZE];
    visible_text(name, shown, sizeof shown);
    abandon_command<const char*>(message, shown);
}

int open_or_error(const char* name, int mode) {
    const int handle = dos_open(name, mode);
    if (handle < 0) report_name_error(MESSAGE_CANT_OPEN, name);
    return handle;
}

int create_or_error(const char* name) {
    // The name is looked up by itself (no wildcard match), so only the file
    // that the create truncates loses its read-only flag.
    return create_or_error(name, dos_get_attributes(name));
}

int create_or_error(const char* name, int attributes) {
    if (attributes >= 0 && (attributes & ATTR_READ_ONLY) != 0) dos_set_attributes(name, 0);
    const int handle = dos_create(name, 0);
    if (handle < 0) report_name_error(MESSAGE_CANT_CREATE, name);
    return handle;
}
