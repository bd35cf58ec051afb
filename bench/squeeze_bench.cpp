// Speed of the SQ codec on the benchmark corpus (bench/corpus.sh, in the
// directory AMBL_CORPUS names): the squeezer's first pass (run-length coding
// and counting), its second pass (coding and packing), the unsqueezer in
// blocks and byte by byte, and both whole, file by file, as Q runs them (a
// tree and its tables for every file). Each reports MB/s of unsqueezed data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "squeeze/squeeze.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// One corpus file, empty if it is not there.
bytes corpus_file(const char* prefix, const char* extension, int number) {
    const char* dir = std::getenv("AMBL_CORPUS");
    char name[32];
    std::snprintf(name, sizeof name, "/%s%03d.%s", prefix, number, extension);
    std::ifstream in(std::string(dir != nullptr ? dir : "build/corpus") + name, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// The corpus files of one kind joined.
bytes corpus(const char* prefix, const char* extension, int files) {
    bytes data;
    for (int i = 0; i < files; ++i) {
        const bytes file = corpus_file(prefix, extension, i);
        data.insert(data.end(), file.begin(), file.end());
    }
    if (data.empty())
        std::fprintf(stderr, "no corpus: run bench/corpus.sh DIR, set AMBL_CORPUS=DIR\n");
    return data;
}

// The text files one by one, at most files of them.
std::vector<bytes> text_files(int files) {
    std::vector<bytes> each;
    for (int i = 0; i < files; ++i) each.push_back(corpus_file("HDR", "TXT", i));
    return each;
}

const bytes& text() {
    static const bytes data = corpus("HDR", "TXT", 12);
    return data;
}
const bytes& binary() {
    static const bytes data = corpus("BIN", "DAT", 12);
    return data;
}

void report(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// One squeezer and one unsqueezer, as the program keeps.
sq_encoder_state encoder;
sq_decoder_state decoder;

void squeeze_first_pass(benchmark::State& state, const bytes& data) {
    for (auto _ : state) {
        memory_source memory{data};
        sq_encoder_start(encoder, memory.source(), memory.window());
        benchmark::DoNotOptimize(sq_analyze(encoder));
    }
    report(state, data.size());
}

void squeeze_second_pass(benchmark::State& state, const bytes& data) {
    memory_source memory{data};
    sq_encoder_start(encoder, memory.source(), memory.window());
    sq_analyze(encoder);
    static std::uint8_t out[32768];
    for (auto _ : state) {
        memory.position = 0;
        sq_start_output(encoder, "BENCH.TXT");
        while (sq_output_bytes(encoder, out) == sizeof out) {
        }
    }
    report(state, data.size());
}

// In blocks, or byte by byte as the viewer reads, through the input's window.
void unsqueeze(benchmark::State& state, const bytes& data, bool in_blocks) {
    const bytes squeezed = sq_squeeze_bytes(data, "BENCH.TXT");
    static std::uint8_t out[32768];
    sq_header header;
    for (auto _ : state) {
        memory_source memory{squeezed};
        sq_read_header(decoder, header, memory.source(), false, memory.window());
        if (in_blocks) {
            while (sq_get_bytes(decoder, out) == sizeof out) {
            }
        } else {
            sq_byte_reader reader{decoder, {}};
            while (reader.next() >= 0) {
            }
        }
    }
    report(state, data.size());
}

// Every text file squeezed and unsqueezed on its own.
void file_by_file(benchmark::State& state, bool squeezing) {
    const std::vector<bytes> files = text_files(12);
    std::vector<bytes> squeezed;
    std::size_t size = 0;
    for (const bytes& file : files) {
        squeezed.push_back(sq_squeeze_bytes(file, "BENCH.TXT"));
        size += file.size();
    }
    static std::uint8_t out[32768];
    sq_header header;
    for (auto _ : state) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (squeezing) {
                memory_source memory{files[i]};
                sq_encoder_start(encoder, memory.source(), memory.window());
                sq_analyze(encoder);
                memory.position = 0;
                sq_start_output(encoder, "BENCH.TXT");
                while (sq_output_bytes(encoder, out) == sizeof out) {
                }
            } else {
                memory_source memory{squeezed[i]};
                sq_read_header(decoder, header, memory.source(), false, memory.window());
                while (sq_get_bytes(decoder, out) == sizeof out) {
                }
            }
        }
    }
    report(state, size);
}

BENCHMARK_CAPTURE(squeeze_first_pass, text, text())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(squeeze_first_pass, binary, binary())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(squeeze_second_pass, text, text())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(squeeze_second_pass, binary, binary())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unsqueeze, text, text(), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unsqueeze, binary, binary(), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unsqueeze, text_byte_by_byte, text(), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(file_by_file, squeeze_text_files, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(file_by_file, unsqueeze_text_files, false)->Unit(benchmark::kMillisecond);

}  // namespace
