// Speed of the ARC member decoders on text of the benchmark corpus
// (bench/corpus.sh, in the directory AMBL_CORPUS names): every method from
// stored to squashed unpacked through a 32,760-byte output area as the copy
// command does, with its CRC-16, and the CRC-16 alone. Each reports MB/s of
// unpacked data. Methods 3 and 5-9 are packed by the tests' encoder, 4 by the
// squeezer. The archives bench/side_by_side.sh extracts (in the directory
// AMBL_ARCHIVES names, default /tmp/ambl-bench/ARC) are unpacked member by
// member the same way, the decoder's time without the file writes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "arc/arc_internal.h"
#include "arc_encoder.h"
#include "squeeze/squeeze.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Twelve text files of the corpus joined: one member of 3.8 MB.
const bytes& text() {
    static const bytes data = [] {
        const char* dir = std::getenv("AMBL_CORPUS");
        bytes joined;
        for (int i = 0; i < 12; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/HDR%03d.TXT", i);
            std::ifstream in(std::string(dir != nullptr ? dir : "build/corpus") + name,
                             std::ios::binary);
            joined.insert(joined.end(), std::istreambuf_iterator<char>(in), {});
        }
        if (joined.empty())
            std::fprintf(stderr, "no corpus: set AMBL_CORPUS=DIR of bench/corpus.sh\n");
        return joined;
    }();
    return data;
}

bool discard(void*, std::span<const std::uint8_t>) {
    return true;
}

void unpack(benchmark::State& state, int method) {
    const bytes& data = text();
    const bytes packed =
        method == 4 ? sq_squeeze_bytes(data, "", true) : arc_encoder::pack(method, data);
    const std::uint16_t crc = arc_encoder::crc16(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    static std::uint8_t area[32760];
    member_output out{area, sizeof area, discard};
    const member_decoder_ptr decoder = make_member_decoder();
    sq_header header;
    for (auto _ : state) {
        memory_source memory{packed};
        start_member(*decoder, method, memory.source(), static_cast<std::uint32_t>(packed.size()),
                     header, memory.window());
        if (unpack_member(*decoder, crc, size, out) != UNPACK_DONE)
            state.SkipWithError("the member did not unpack");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// Every member of the archive NAME/NAME.ARC, each checked against its CRC.
void archive(benchmark::State& state, const char* name) {
    const char* dir = std::getenv("AMBL_ARCHIVES");
    const std::string folder =
        std::string(dir != nullptr ? dir : "/tmp/ambl-bench/ARC") + "/" + name;
    const bytes data = read_file(folder + "/" + name + ".ARC");
    const archive_listing listing = read_archive_bytes(data);
    if (listing.members.empty()) {
        state.SkipWithError("no archive: set AMBL_ARCHIVES=DIR of bench/side_by_side.sh's ARC");
        return;
    }
    static std::uint8_t area[32760];
    member_output out{area, sizeof area, discard};
    const member_decoder_ptr decoder = make_member_decoder();
    sq_header header;
    std::int64_t unpacked = 0;
    for (auto _ : state) {
        for (const archive_member& m : listing.members) {
            memory_source memory{data, m.data_offset};
            start_member(*decoder, m.header.method, memory.source(), m.header.packed_size, header,
                         memory.window());
            const auto size = static_cast<std::uint32_t>(m.header.unpacked_size);
            if (unpack_member(*decoder, m.header.crc, size, out) != UNPACK_DONE)
                state.SkipWithError("a member did not unpack");
            unpacked += m.header.unpacked_size;
        }
    }
    state.SetBytesProcessed(unpacked);
}

void crc16(benchmark::State& state) {
    const bytes& data = text();
    for (auto _ : state) benchmark::DoNotOptimize(crc16_update(0, data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

BENCHMARK_CAPTURE(unpack, stored_2, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, packed_3, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, squeezed_4, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, crunched_5, 5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, crunched_6, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, crunched_7, 7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, Crunched_8, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unpack, squashed_9, 9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(archive, M5, "M5")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(archive, M6, "M6")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(archive, M7, "M7")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(archive, AUTO, "AUTO")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(archive, SQUASH, "SQUASH")->Unit(benchmark::kMillisecond);
BENCHMARK(crc16)->Unit(benchmark::kMillisecond);

}  // namespace
