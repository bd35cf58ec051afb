// Whole squeezed streams in memory: the decoder and the encoder run over a byte
// span, as the program runs them over a file, for tests and fuzzing.
#include <memory>

#include "squeeze/squeeze.h"

sq_unsqueezed sq_unsqueeze_bytes(std::span<const std::uint8_t> data, bool archive_member,
                                 sq_decoder_state* decoder) {
    memory_source memory{data};
    std::unique_ptr<sq_decoder_state> own;
    if (decoder == nullptr) {
        own = std::make_unique<sq_decoder_state>();
        decoder = own.get();
    }
    sq_unsqueezed result;
    sq_header header;
    result.header_result =
        sq_read_header(*decoder, header, memory.source(), archive_member, memory.window());
    if (result.header_result != SQ_HEADER_OK) return result;
    result.name = header.name;
    std::uint8_t block[4096];
    for (;;) {
        const std::size_t got = sq_get_bytes(*decoder, block);
        result.bytes.insert(result.bytes.end(), block, block + got);
        if (got < sizeof block) break;
    }
    result.checksum_ok = decoder->sum == header.checksum;
    // The trailer follows only a stream that reached its end symbol.
    if (result.checksum_ok) {
        result.has_trailer = sq_read_trailer(memory.source(), result.date, result.time);
    }
    return result;
}

std::vector<std::uint8_t> sq_squeeze_bytes(std::span<const std::uint8_t> data, const char* name,
                                           bool archive_member, sq_encoder_state* encoder) {
    std::unique_ptr<sq_encoder_state> own;
    if (encoder == nullptr) {
        own = std::make_unique<sq_encoder_state>();
        encoder = own.get();
    }
    memory_source memory{data};
    sq_encoder_start(*encoder, memory.source(), memory.window());
    sq_analyze(*encoder);
    // The second pass reads the same bytes again.
    memory.position = 0;
    sq_start_output(*encoder, name, archive_member);
    std::vector<std::uint8_t> out;
    std::uint8_t block[4096];
    for (;;) {
        const std::size_t got = sq_output_bytes(*encoder, block);
        out.insert(out.end(), block, block + got);
        if (got < sizeof block) return out;
    }
}
