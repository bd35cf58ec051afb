// Archive members read through the byte streams: the positioning on a
// member's data, its extraction into an output file with the CRC check, and
// the byte source the viewer reads it through. The decoding itself is the
// ARC code's; the messages of its refusals are given here.

#include "arc/arc.h"
#include "console/console.h"
#include "copy/copy.h"
#include "copy/copy_internal.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "squeeze/squeeze.h"

int archive_handle = -1;
char archive_name[13] = "";
std::uint32_t member_remaining = 0;

namespace {

sq_decoder_state the_sq_decoder;

// The program's one member decoder, made at its first use; its squeezed
// members are read with the program's one SQ decoder.
member_decoder_state& the_member_decoder() {
    static const member_decoder_ptr decoder = make_member_decoder(&the_sq_decoder);
    return *decoder;
}

// The output area lies in copy_buffer from out_start: the bytes are written
// through the stream's own flush to the handle in context.
bool write_member_output(void* context, std::span<const std::uint8_t> bytes) {
    out_pos = out_start + static_cast<unsigned>(bytes.size());
    return stream_flush(*static_cast<const int*>(context));
}

// A stored member's bytes read from the archive straight into the output
// area; a failed read ends the data like the end of the file.
std::size_t read_archive_block(void*, std::span<std::uint8_t> out) {
    const long got = dos_read(input_handle, out.data(), static_cast<unsigned>(out.size()));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// A stored member's bytes copied by the host from the archive into the
// output file, each piece shown to the codec's CRC.
struct shown_to {
    member_bytes_seen seen;
    void* context;
};
void show_copied(void* context, const std::uint8_t* bytes, std::size_t count) {
    const auto& to = *static_cast<const shown_to*>(context);
    to.seen(to.context, {bytes, count});
}
std::size_t move_archive_bytes(void* context, std::size_t count, member_bytes_seen seen,
                               void* seen_context) {
    shown_to to{seen, seen_context};
    const std::int64_t copied = dos_copy_data(input_handle, *static_cast<const int*>(context),
                                              static_cast<std::int64_t>(count), show_copied, &to);
    return static_cast<std::size_t>(copied);
}

}  // namespace

sq_decoder_state& program_sq_decoder() {
    return the_sq_decoder;
}

void position_member(const file_entry& entry) {
    dos_seek(archive_handle, static_cast<long>(entry.data_offset), 0);
    input_handle = archive_handle;
    member_remaining = entry.packed_size;
}

void report_member_failure() {
    const member_decoder_state& decoder = the_member_decoder();
    if (member_failure(decoder) == DECODE_WIDTH_REFUSED) {
        report_error(ERROR_RETURN, MESSAGE_PACKED_BITS, member_failure_value(decoder),
                     CRUNCHED_MAX_BITS);
    }
    if (member_failure(decoder) == DECODE_STACK_FULL) abandon_command(MESSAGE_NO_MEMORY);
}

transfer_result extract_member(int handle, const file_entry& entry) {
    // Input below, output above in copy_buffer; a stored member is read into
    // the output area, which then takes the whole.
    const bool stored = is_stored_method(entry.method);
    const unsigned out_size =
        page_sized_area(stored ? copy_buffer_size : copy_buffer_size - copy_buffer_size / 4);
    stream_start_input(stored ? copy_buffer_size / 2 : copy_buffer_size - out_size);
    out_start = stored ? 0 : copy_buffer_size - out_size;
    out_pos = out_start;
    out_end = out_start + out_size;
    member_output out{copy_buffer + out_start, out_end - out_start, write_member_output, &handle,
                      stored ? move_archive_bytes : nullptr};
    // The member ends at its end, or after its packed size or its size (its
    // unpacked size), whichever comes first. Its node table, if it is
    // squeezed, is walked while it is read.
    sq_header header;
    member_decoder_state& decoder = the_member_decoder();
    start_member(decoder, entry.method, STREAM_SOURCE, member_remaining, header, STREAM_WINDOW);
    const block_source archive_blocks{stored ? read_archive_block : nullptr, nullptr};
    const int result = unpack_member(decoder, entry.crc, entry.size, out, archive_blocks);
    member_remaining = packed_left(decoder);
    if (result == UNPACK_WRITE_FAILED) return TRANSFER_WRITE_FAILED;
    report_member_failure();
    if (result == UNPACK_CRC_FAILED) {
        report_error(ERROR_RETURN, MESSAGE_CRC_FAILED);
        return TRANSFER_CHECK_FAILED;
    }
    return TRANSFER_DONE;
}

byte_source member_reader(const file_entry& entry, sq_header& header) {
    static member_byte_reader reader{the_member_decoder(), {}};
    start_member(reader.decoder, entry.method, STREAM_SOURCE, member_remaining, header,
                 STREAM_WINDOW);
    select_member_reader(reader, entry.size);
    return source_of(reader);
}
