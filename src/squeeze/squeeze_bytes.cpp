// Whole squeezed streams in memory: the decoder and the encoder run over a byte
// span, as the program runs them over a file, for tests and fuzzing.
#include <algorithm>

#include "squeeze/squeeze.h"

namespace {

std::span<const std::uint8_t> memory_source_ready() {
    const memory_source_state& m = memory_source;
    return m.data.subspan(std::min(m.position, m.data.size()));
}

void memory_source_take(std::size_t count) {
    memory_source.position += count;
}

}  // namespace

memory_source_state memory_source;
const byte_window MEMORY_SOURCE_WINDOW{memory_source_ready, memory_source_take};

void memory_source_start(std::span<const std::uint8_t> data) {
    memory_source = {data, 0};
}

int memory_source_byte() {
    memory_source_state& m = memory_source;
    if (m.position >= m.data.size()) return -1;
    return m.data[m.position++];
}

sq_unsqueezed sq_unsqueeze_bytes(std::span<const std::uint8_t> data, bool archive_member) {
    memory_source_start(data);
    sq_unsqueezed result;
    sq_header header;
    result.header_result =
        sq_read_header(header, memory_source_byte, archive_member, MEMORY_SOURCE_WINDOW);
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
        result.has_trailer = sq_read_trailer(memory_source_byte, result.date, result.time);
    }
    return result;
}

std::vector<std::uint8_t> sq_squeeze_bytes(std::span<const std::uint8_t> data, const char* name,
                                           bool archive_member) {
    memory_source_start(data);
    sq_encoder_start(memory_source_byte, MEMORY_SOURCE_WINDOW);
    sq_analyze();
    // The second pass reads the same bytes again.
    memory_source_start(data);
    sq_start_output(name, archive_member);
    std::vector<std::uint8_t> out;
    std::uint8_t block[4096];
    for (;;) {
        const std::size_t got = sq_output_bytes(block);
        out.insert(out.end(), block, block + got);
        if (got < sizeof block) return out;
    }
}
