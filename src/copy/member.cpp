// Archive members read through the byte streams: the positioning on a
// member's data, its extraction into an output file with the CRC check, and
// the byte source the viewer reads it through. The decoding itself is the
// ARC code's; the messages of its refusals are given here.
#include "arc/arc.h"
#include "console/console.h"
#include "copy/copy.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"

int archive_handle = -1;
char archive_name[13] = "";

namespace {

int extract_handle = -1;

// The output area is the upper half of copy_buffer, from out_start: the
// bytes are written through the stream's own flush.
bool write_member_output(std::span<const std::uint8_t> bytes) {
    out_pos = out_start + static_cast<unsigned>(bytes.size());
    return stream_flush(extract_handle);
}

}  // namespace

void position_member(const file_entry& entry) {
    dos_seek(archive_handle, static_cast<long>(entry.data_offset), 0);
    input_handle = archive_handle;
    member_remaining = entry.packed_size;
}

void report_member_failure() {
    if (member_decoder.failure == DECODE_WIDTH_REFUSED) {
        report_error(ERROR_RETURN, 21, member_decoder.failure_value, CRUNCHED_MAX_BITS);
    }
    if (member_decoder.failure == DECODE_STACK_FULL) report_error(ERROR_ABANDON, MESSAGE_NO_MEMORY);
}

int extract_member(int handle, const file_entry& entry) {
    // Input in the lower half, output in the upper half of copy_buffer.
    const unsigned half = copy_buffer_size / 2;
    stream_start_input(half);
    out_start = half;
    out_pos = half;
    out_end = copy_buffer_size;
    extract_handle = handle;
    member_output out{copy_buffer + half, copy_buffer_size - half, write_member_output};
    // The member ends at its end, or after its packed size or its size (its
    // unpacked size), whichever comes first.
    const int result =
        unpack_member(entry.method, stream_get_byte, entry.crc, entry.size, out, STREAM_WINDOW);
    extract_handle = -1;
    if (result == UNPACK_WRITE_FAILED) return TRANSFER_WRITE_FAILED;
    report_member_failure();
    if (result == UNPACK_CRC_FAILED) {
        report_error(ERROR_RETURN, 11);
        return TRANSFER_CHECK_FAILED;
    }
    return TRANSFER_DONE;
}

byte_source member_reader(const file_entry& entry, sq_header& header) {
    return select_member_reader(entry.method, stream_get_byte, header, entry.size);
}
