// Whole squeezed streams in memory: the decoder and the encoder run over a byte
// span, as the program runs them over a file, for tests and fuzzing.
#include "squeeze/squeeze.h"

namespace {

// The span the one-call entries read: a byte_source carries no context.
std::span<const std::uint8_t> span_input;
std::size_t span_position = 0;

int span_get_byte() {
    if (span_position >= span_input.size()) return -1;
    return span_input[span_position++];
}

void start_span(std::span<const std::uint8_t> data) {
    span_input = data;
    span_position = 0;
}

}  // namespace

sq_unsqueezed sq_unsqueeze_bytes(std::span<const std::uint8_t> data, bool archive_member) {
    start_span(data);
    sq_unsqueezed result;
    sq_header header;
    result.header_result = sq_read_header(header, span_get_byte, archive_member);
    if (result.header_result != SQ_HEADER_OK) return result;
    result.name = header.name;
    for (int c = sq_get_byte(); c >= 0; c = sq_get_byte()) {
        result.bytes.push_back(static_cast<std::uint8_t>(c));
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
    sq_encoder_start(span_get_byte);
    sq_analyze();
    // The second pass reads the same bytes again.
    start_span(data);
    sq_start_output(name, archive_member);
    std::vector<std::uint8_t> out;
    for (int c = sq_output_byte(); c >= 0; c = sq_output_byte()) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
}
