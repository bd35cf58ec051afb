// libFuzzer entry for the SQ codec: any bytes, read as a squeezed file and as a
// method-4 archive member, in blocks and byte by byte, which must agree, and
// squeezed and read back; `make fuzz` runs it, the test run replays its corpus.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "squeeze/squeeze.h"

namespace {

std::span<const std::uint8_t> input;
std::size_t position = 0;

int next_byte() {
    return position < input.size() ? input[position++] : -1;
}

// The decoding byte by byte, with no window: the same result as in blocks.
sq_unsqueezed byte_by_byte(bool member) {
    position = 0;
    static sq_header header;
    sq_unsqueezed result;
    result.header_result = sq_read_header(header, next_byte, member);
    if (result.header_result != SQ_HEADER_OK) return result;
    result.name = header.name;
    for (int c = sq_get_byte(); c >= 0; c = sq_get_byte())
        result.bytes.push_back(static_cast<std::uint8_t>(c));
    result.checksum_ok = sq_decoder.sum == header.checksum;
    if (result.checksum_ok)
        result.has_trailer = sq_read_trailer(next_byte, result.date, result.time);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    input = std::span<const std::uint8_t>(data, size);
    for (const bool member : {false, true}) {
        // A stream starts with the last byte of the one before: both readings
        // start from the same.
        const std::uint8_t last_byte = sq_decoder.last_byte;
        const sq_unsqueezed result = sq_unsqueeze_bytes(input, member);
        sq_decoder.last_byte = last_byte;
        const sq_unsqueezed single = byte_by_byte(member);
        if (single.bytes != result.bytes || single.has_trailer != result.has_trailer ||
            single.checksum_ok != result.checksum_ok || single.date != result.date)
            __builtin_trap();
        if (result.header_result != SQ_HEADER_OK) {
            if (!result.bytes.empty()) __builtin_trap();
            continue;
        }
        // Every symbol takes at least one bit and yields at most 256 bytes.
        if (result.bytes.size() > (size * 8 + 16) * 256) __builtin_trap();
        if (result.name.size() >= SQ_NAME_SIZE) __builtin_trap();
        // Once ended, the decoder stays ended.
        if (sq_get_byte() != -1) __builtin_trap();
    }
    // Any bytes squeezed (whatever the prediction) come back as they were, with
    // the name (its drive dropped) in a file, as a method-4 member without one.
    for (const bool member : {false, true}) {
        const sq_unsqueezed back =
            sq_unsqueeze_bytes(sq_squeeze_bytes(input, "C:FUZZ.DAT", member), member);
        if (size == 0) {
            // One leaf and no nodes: readers take it as not squeezed.
            if (back.header_result != SQ_BAD_HEADER) __builtin_trap();
        } else if (back.header_result != SQ_HEADER_OK || (!member && !back.checksum_ok) ||
                   back.name != (member ? "" : "FUZZ.DAT") ||
                   !std::equal(back.bytes.begin(), back.bytes.end(), input.begin(), input.end())) {
            __builtin_trap();
        }
    }
    return 0;
}
