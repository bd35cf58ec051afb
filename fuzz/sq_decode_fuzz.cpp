// libFuzzer entry for the SQ codec: any bytes, read as a squeezed file and as a
// method-4 archive member, and squeezed and read back; `make fuzz` runs it, the
// test run replays its corpus.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "squeeze/squeeze.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    for (const bool member : {false, true}) {
        const sq_unsqueezed result = sq_unsqueeze_bytes(input, member);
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
