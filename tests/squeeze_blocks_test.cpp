// The SQ codec in blocks against the same codec byte by byte: over input that
// arrives in fills of many sizes, the block decoder and the block squeezer
// must deliver the same bytes, consume the same input and leave the same
// state, on sound, damaged and cut streams alike.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sq_stream_builder.h"
#include "squeeze/squeeze_internal.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// A byte source over a span that holds its bytes in fills of fill_size, as
// the copy streams do: its window is what is left of the current fill.
struct filled_input {
    bytes data;
    std::size_t fill_size = 1;
    std::size_t position = 0;
    std::size_t fill_end = 0;
};
filled_input source;

int next_byte(void*) {
    if (source.position >= source.fill_end) {
        if (source.position >= source.data.size()) return -1;
        source.fill_end = std::min(source.position + source.fill_size, source.data.size());
    }
    return source.data[source.position++];
}

std::span<const std::uint8_t> ready(void*) {
    return std::span<const std::uint8_t>(source.data)
        .subspan(source.position, source.fill_end - source.position);
}

void take(void*, std::size_t count) {
    source.position += count;
}

void start_source(const bytes& data, std::size_t fill_size) {
    source = filled_input{data, fill_size, 0, 0};
}

// Everything a stream delivers: byte by byte (block_size 0) or in blocks.
bytes collect(byte_source single, block_source blocks, std::size_t block_size) {
    bytes out;
    if (block_size == 0) {
        for (int c = single(); c >= 0; c = single()) out.push_back(static_cast<std::uint8_t>(c));
        return out;
    }
    std::vector<std::uint8_t> block(block_size);
    for (;;) {
        const std::size_t got = blocks(block);
        out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(got));
        if (got < block_size) return out;
    }
}

// What one decoding left behind.
struct decoded {
    int header_result = 0;
    bytes out;
    std::size_t consumed = 0;
    int bits_left = 0;
    std::uint16_t bit_buffer = 0;
    std::uint16_t sum = 0;
    bool trailer = false;
    bool operator==(const decoded&) const = default;
};

// Decodes data as a file (or a member) byte by byte with no window (block 0)
// or in blocks of block_size through the window, then reads a trailer.
decoded decode(const bytes& data, bool member, std::size_t fill_size, std::size_t block_size) {
    start_source(data, fill_size);
    static sq_header header;
    static sq_decoder_state decoder;
    decoded result;
    decoder.last_byte = 0;  // which a repeat at the very start delivers
    result.header_result =
        sq_read_header(decoder, header, byte_source{next_byte}, member,
                       block_size == 0 ? byte_window{} : byte_window{ready, take});
    sq_byte_reader reader{decoder, {}};
    result.out =
        collect(source_of(reader),
                block_source{[](void* d, std::span<std::uint8_t> out) {
                                 return sq_get_bytes(*static_cast<sq_decoder_state*>(d), out);
                             },
                             &decoder},
                block_size);
    result.consumed = source.position;
    result.bits_left = decoder.bits_left;
    result.bit_buffer = decoder.bit_buffer;
    result.sum = decoder.sum;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    result.trailer = sq_read_trailer(byte_source{next_byte}, date, time);
    return result;
}

// Text, binary with runs, every byte value, runs at and past 255, lone and
// repeated 90h bytes, and noise: the kinds of data the tests squeeze.
std::vector<bytes> sample_data() {
    std::mt19937 random(13);
    std::vector<bytes> samples;
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "#define NAME_" + std::to_string(i) + "\t\t(1 << " + std::to_string(i % 31) + ")\n";
    samples.emplace_back(text.begin(), text.end());
    bytes runs;
    for (int i = 0; i < 200; ++i) {
        const auto value = static_cast<std::uint8_t>(random() % 4 == 0 ? 0x90 : random() % 8);
        runs.insert(runs.end(), random() % 300 + 1, value);
    }
    samples.push_back(runs);
    bytes every;
    for (int i = 0; i < 256 * 8; ++i) every.push_back(static_cast<std::uint8_t>(i * 37));
    samples.push_back(every);
    samples.push_back(bytes(255, 'x'));
    samples.push_back(bytes(256, 'x'));
    samples.push_back(bytes(511, 0));
    samples.push_back(bytes{0x90, 0x90, 'a', 'a', 0x90, 'b', 'b', 'b'});
    bytes skewed;
    // Many symbols of long codes among a few common ones.
    for (int i = 0; i < 8000; ++i)
        skewed.push_back(
            static_cast<std::uint8_t>(random() % 64 == 0 ? random() % 256 : random() % 3));
    samples.push_back(skewed);
    bytes noise(5000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    samples.push_back(noise);
    samples.push_back(bytes{'a'});
    return samples;
}

// Squeezed streams: sound ones with and without a trailer, cut at every
// length near the end, and with flipped bytes in the table and the stream.
std::vector<bytes> sample_streams() {
    std::vector<bytes> streams;
    std::mt19937 random(7);
    for (const bytes& data : sample_data()) {
        bytes file = sq_squeeze_bytes(data, "SAMPLE.TXT");
        streams.push_back(file);
        bytes with_trailer = file;
        sq_build::put_trailer(with_trailer, 0x1234, 0x5678);
        streams.push_back(with_trailer);
        for (std::size_t cut = 1; cut <= 9 && cut < file.size(); ++cut)
            streams.emplace_back(with_trailer.begin(), with_trailer.end() - static_cast<long>(cut));
        for (int flip = 0; flip < 6; ++flip) {
            bytes damaged = with_trailer;
            damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            streams.push_back(damaged);
        }
    }
    // Tables that loop on themselves or point outside, over plain bit patterns.
    for (const auto& nodes :
         std::vector<std::vector<std::uint16_t>>{{0x0000, 0x0000},
                                                 {0xFF9E, 0x0001},
                                                 {0x0001, 0xFEFF, 0x0000, 0xFF9E},
                                                 {0x7FFF, 0xFF6F}}) {
        bytes data = {0x76, 0xFF, 0, 0, 0};
        sq_build::put_word(data, static_cast<unsigned>(nodes.size() / 2));
        for (std::uint16_t child : nodes) sq_build::put_word(data, child);
        for (int i = 0; i < 77; ++i) data.push_back(static_cast<std::uint8_t>(random()));
        streams.push_back(data);
    }
    return streams;
}

TEST(squeeze_blocks, the_block_decoder_reads_as_the_byte_decoder) {
    const std::size_t fills[] = {1, 2, 9, 64, 1 << 20};
    const std::size_t blocks[] = {1, 300, 4096};
    int compared = 0;
    for (const bytes& stream : sample_streams()) {
        for (const bool member : {false, true}) {
            // A member's data: the same stream without magic, checksum and name.
            const bytes data =
                member && stream.size() > 15 ? bytes(stream.begin() + 15, stream.end()) : stream;
            const decoded expected = decode(data, member, 1 << 20, 0);
            for (const std::size_t fill : fills) {
                for (const std::size_t block : blocks) {
                    SCOPED_TRACE(testing::Message() << "size " << data.size() << " fill " << fill
                                                    << " block " << block << " member " << member);
                    ASSERT_EQ(decode(data, member, fill, block), expected);
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 1000);
}

// What one squeeze left behind: the output, check_word and the input read.
struct squeezed {
    bytes out;
    std::uint16_t check = 0;
    std::uint32_t read = 0;
    bool operator==(const squeezed&) const = default;
};

squeezed squeeze(const bytes& data, std::size_t fill_size, std::size_t block_size) {
    const byte_window window = block_size == 0 ? byte_window{} : byte_window{ready, take};
    static sq_encoder_state encoder;
    start_source(data, fill_size);
    sq_encoder_start(encoder, byte_source{next_byte}, window);
    sq_analyze(encoder);
    start_source(data, fill_size);
    sq_start_output(encoder, "SAMPLE.TXT");
    squeezed result;
    result.out = collect(
        byte_source{[](void* e) { return sq_output_byte(*static_cast<sq_encoder_state*>(e)); },
                    &encoder},
        block_source{[](void* e, std::span<std::uint8_t> out) {
                         return sq_output_bytes(*static_cast<sq_encoder_state*>(e), out);
                     },
                     &encoder},
        block_size);
    result.check = encoder.check_word;
    result.read = encoder.bytes_read;
    // Once ended, the stream stays ended.
    std::uint8_t more[4];
    EXPECT_EQ(
        block_size == 0 ? (sq_output_byte(encoder) < 0 ? 0u : 1u) : sq_output_bytes(encoder, more),
        0u);
    return result;
}

TEST(squeeze_blocks, the_block_squeezer_writes_as_the_byte_squeezer) {
    const std::size_t fills[] = {1, 5, 64, 1 << 20};
    const std::size_t blocks[] = {1, 2, 13, 24, 25, 4096};
    std::vector<bytes> samples = sample_data();
    samples.emplace_back();
    for (const bytes& data : samples) {
        const squeezed expected = squeeze(data, 1 << 20, 0);
        for (const std::size_t fill : fills) {
            for (const std::size_t block : blocks) {
                SCOPED_TRACE(testing::Message()
                             << "size " << data.size() << " fill " << fill << " block " << block);
                ASSERT_EQ(squeeze(data, fill, block), expected);
            }
        }
    }
}

}  // namespace
