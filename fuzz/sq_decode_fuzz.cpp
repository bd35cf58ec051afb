// libFuzzer entry for the SQ decoder: any bytes, read as a squeezed file and as
// a method-4 archive member; `make fuzz` runs it, the test run replays its corpus.
// fuzz-sources: src/squeeze/decoder.cpp src/squeeze/squeeze_bytes.cpp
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
    return 0;
}
