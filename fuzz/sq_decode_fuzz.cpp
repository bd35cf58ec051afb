// libFuzzer entry for the SQ codec: any bytes, read as a squeezed file and as a
// method-4 archive member, in bulk through the input's window and byte by byte
// without one, which must agree, and squeezed and read back, the bulk squeezer
// writing into blocks of a size the bytes choose as the byte-at-a-time
// reference does; `make fuzz` runs it, the test run replays its corpus. Every
// reading has a decoder of its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "squeeze/squeeze.h"

namespace {

// The decoding byte by byte, with no window: the same result as in bulk. The
// reader is left for the check that it stays ended.
sq_unsqueezed byte_by_byte(std::span<const std::uint8_t> input, bool member,
                           sq_byte_reader& reader) {
    memory_source memory{input};
    static sq_header header;
    sq_unsqueezed result;
    result.header_result = sq_read_header(reader.decoder, header, memory.source(), member);
    if (result.header_result != SQ_HEADER_OK) return result;
    result.name = header.name;
    for (int c = reader.next(); c >= 0; c = reader.next())
        result.bytes.push_back(static_cast<std::uint8_t>(c));
    result.checksum_ok = reader.decoder.sum == header.checksum;
    if (result.checksum_ok)
        result.has_trailer = sq_read_trailer(memory.source(), result.date, result.time);
    return result;
}

// The squeezed file of input in blocks of block_size, through the input's
// window (the bulk coder) or without one (the reference coder).
std::vector<std::uint8_t> squeeze(std::span<const std::uint8_t> input, bool bulk,
                                  std::size_t block_size) {
    const auto encoder = std::make_unique<sq_encoder_state>();
    memory_source memory{input};
    sq_encoder_start(*encoder, memory.source(), bulk ? memory.window() : byte_window{});
    sq_analyze(*encoder);
    memory.position = 0;
    sq_start_output(*encoder, "FUZZ.DAT");
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> block(block_size);
    for (;;) {
        const std::size_t got = sq_output_bytes(*encoder, block);
        out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(got));
        if (got < block_size) return out;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    for (const bool member : {false, true}) {
        const sq_unsqueezed result = sq_unsqueeze_bytes(input, member);
        const auto decoder = std::make_unique<sq_decoder_state>();
        sq_byte_reader reader{*decoder, {}};
        const sq_unsqueezed single = byte_by_byte(input, member, reader);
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
        if (reader.next() != -1) __builtin_trap();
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
    const std::size_t block_size = size == 0 ? 1 : 1 + data[0] % 40;
    if (squeeze(input, true, block_size) != squeeze(input, false, 4096)) __builtin_trap();
    return 0;
}
