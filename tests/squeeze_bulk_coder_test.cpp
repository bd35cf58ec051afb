// The bulk squeezer against the byte-at-a-time reference coder where the bulk
// coder takes its shortcuts: runs and 90h bytes at every place around its
// eight-byte steps and the ends of its fills, and output blocks so small that
// the codes of one step do not fit them. And the block decoder's repeats,
// written as words, for every byte value and count, into blocks of any size.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "squeeze/squeeze_internal.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Bytes in memory handed out in fills of fill_size, as the copy streams
// hold a file: the window is what is left of the current fill.
struct filled_source {
    const bytes* data = nullptr;
    std::size_t fill_size = 1;
    std::size_t position = 0;
    std::size_t fill_end = 0;

    int next() {
        if (position >= fill_end) {
            if (position >= data->size()) return -1;
            fill_end = std::min(position + fill_size, data->size());
        }
        return (*data)[position++];
    }
    std::span<const std::uint8_t> ready() const {
        return std::span<const std::uint8_t>(*data).subspan(position, fill_end - position);
    }
    void take(std::size_t count) { position += count; }
};

// Everything fill delivers into blocks of block_size, up to its first short block.
template <class Fill>
bytes in_blocks(std::size_t block_size, Fill fill) {
    bytes out;
    std::vector<std::uint8_t> block(block_size);
    for (;;) {
        const std::size_t got = fill(std::span<std::uint8_t>(block));
        out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(got));
        if (got < block_size) return out;
    }
}

// The whole squeezed file, made by the reference coder (fill_size 0) or in
// blocks of block_size through fills of fill_size.
bytes squeeze(const bytes& data, std::size_t fill_size, std::size_t block_size) {
    static sq_encoder_state encoder;
    filled_source source{&data, fill_size == 0 ? 1 : fill_size};
    const byte_window window = fill_size == 0 ? byte_window{} : window_of(source);
    sq_encoder_start(encoder, source_of(source), window);
    sq_analyze(encoder);
    source = filled_source{&data, source.fill_size};
    sq_start_output(encoder, "RUNS.DAT");
    const bytes out = in_blocks(
        block_size, [](std::span<std::uint8_t> block) { return sq_output_bytes(encoder, block); });
    std::uint8_t more[4];
    EXPECT_EQ(sq_output_bytes(encoder, more), 0u) << "the stream goes on after its end";
    return out;
}

// Bytes that never repeat their neighbour and hold no 90h, so that only the
// bytes put into them make runs and markers.
bytes plain_text(std::size_t size) {
    bytes text(size);
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<std::uint8_t>('a' + i % 7);
    return text;
}

TEST(squeeze_bulk_coder, runs_and_markers_at_every_place_code_as_the_reference) {
    struct inserted {
        const char* what;
        bytes run;
    };
    const std::vector<inserted> inserts = {
        {"two equal bytes", bytes(2, 'z')},
        {"three equal bytes", bytes(3, 'z')},
        {"a run of 254", bytes(254, ' ')},
        {"a run of 255", bytes(255, ' ')},
        {"a run of 256", bytes(256, ' ')},
        {"a run of 511", bytes(511, ' ')},
        {"one 90h", bytes{0x90}},
        {"two 90h", bytes{0x90, 0x90}},
        {"90h between equal bytes", bytes{'q', 'q', 0x90, 'q', 'q', 'q'}},
        {"a run of the byte before it", bytes(5, 'a' + 2)},
    };
    const std::size_t fills[] = {7, 9, 16, 4079, 4080, 4081, 1 << 20};
    for (const inserted& insert : inserts) {
        for (std::size_t place = 0; place < 19; ++place) {
            bytes data = plain_text(40);
            data.insert(data.begin() + static_cast<long>(place), insert.run.begin(),
                        insert.run.end());
            // The same once more after a long stretch, across the end of a full fill.
            bytes twice = plain_text(4070);
            twice.insert(twice.end(), data.begin(), data.end());
            for (const bytes* sample : {&data, &twice}) {
                const bytes expected = squeeze(*sample, 0, 1);
                for (const std::size_t fill : fills) {
                    SCOPED_TRACE(testing::Message() << insert.what << " at " << place << " of "
                                                    << sample->size() << ", fill " << fill);
                    ASSERT_EQ(squeeze(*sample, fill, 4096), expected);
                }
            }
        }
    }
}

TEST(squeeze_bulk_coder, blocks_smaller_than_one_step_of_codes_lose_no_bits) {
    // Codes of up to 16 bits: a few common bytes among many rare ones.
    std::mt19937 random(5);
    bytes data;
    for (int i = 0; i < 20000; ++i)
        data.push_back(
            static_cast<std::uint8_t>(random() % 50 == 0 ? random() % 256 : 'a' + random() % 3));
    const bytes expected = squeeze(data, 0, 1);
    for (std::size_t block = 1; block <= 20; ++block) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        ASSERT_EQ(squeeze(data, 1 << 20, block), expected);
    }
    for (const std::size_t block : {63u, 64u, 65u, 1000u, 32760u}) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        ASSERT_EQ(squeeze(data, 333, block), expected);
    }
}

// The squeezed data decoded in blocks of block_size, through a window onto the whole input.
bytes unsqueeze(const bytes& squeezed, std::size_t block_size) {
    static sq_decoder_state decoder;
    static sq_header header;
    memory_source memory{squeezed};
    decoder.last_byte = 0;
    EXPECT_EQ(sq_read_header(decoder, header, memory.source(), false, memory.window()),
              SQ_HEADER_OK);
    const bytes out = in_blocks(
        block_size, [](std::span<std::uint8_t> block) { return sq_get_bytes(decoder, block); });
    EXPECT_EQ(decoder.sum, header.checksum);
    return out;
}

TEST(squeeze_bulk_coder, repeats_of_every_byte_and_length_decode_whole) {
    // Runs of every byte value, of lengths around the 32 repeats written at
    // once and past the 255 of one marker, between bytes of other values.
    bytes data;
    for (int value = 0; value < 256; ++value) {
        for (const std::size_t length : {3u, 4u, 32u, 33u, 34u, 200u, 256u, 257u, 600u}) {
            data.insert(data.end(), length, static_cast<std::uint8_t>(value));
            data.push_back(static_cast<std::uint8_t>(value ^ 0x55));
        }
    }
    const bytes squeezed = sq_squeeze_bytes(data, "RUNS.DAT");
    for (const std::size_t block : {1u, 15u, 16u, 17u, 271u, 272u, 273u, 4096u, 32760u}) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        ASSERT_EQ(unsqueeze(squeezed, block), data);
    }
}

}  // namespace
