// Whole squeezed streams in memory: the decoder and the encoder run over a byte
// span, as the program runs them over a file, for tests and fuzzing.
#include <algorithm>

#include "squeeze/squeeze.h"

namespace {

// The span the one-call entries read: a byte_source carries no context.
std::span<const std::uint8_t> span_input;
std::size_t span_position = 0;

int span_get_byte() {
    if (span_position >= span_input.size()) return -1;
    return span_input[span_position++];
}

std::span<const std::uint8_t> span_ready() {
    return span_input.subspan(std::min(span_position, span_input.size()));
}

void span_take(std::size_t count) {
    span_position += count;
}

constexpr byte_window SPAN_WINDOW{span_ready, span_take};

void start_span(std::span<const std::uint8_t> data) {
    span_input = data;
    span_position = 0;
}

}  // namespace

sq_unsqueezed sq_unsqueeze_bytes(std::span<const std::uint8_t> data, bool archive_member) {
    start_span(data);
    sq_unsqueezed result;
    sq_header header;
    result.header_result = sq_read_header(header, span_get_byte, archive_member, SPAN_WINDOW);
    if (result.header_result != SQ_HEADER_OK) return result;
    result.name = header.name;
    std::uint8_t block[4096];
    for (;;) {
        const std::size_t got = sq_get_bytes(block);
        result.bytes.insert(result.bytes.end(), block, block + got);
        if (got < sizeof block) break;
    }
    result.checksum_ok = sq_decoder.sum == header.checksum;
    // The trailer follows only a stream that reached its end symbol.
    if (result.checksum_ok) {
        result.has_trailer = sq_read_trailer(span_get_byte, result.date, result.time);
    }
    return result;
}

std::vector<std::uint8_t> sq_squeeze_bytes(std::span<const std::uint8_t> data, const char* name,
                                           bool archive_member) {
    start_span(data);
    sq_encoder_start(span_get_byte, SPAN_WINDOW);
    sq_analyze();
    // The second pass reads the same bytes again.
    start_span(data);
    sq_start_output(name, archive_member);
    std::vector<std::uint8_t> out;
    std::uint8_t block[4096];
    for (;;) {
        const std::size_t got = sq_output_bytes(block);
        out.insert(out.end(), block, block + got);
        if (got < sizeof block) return out;
    }
}
