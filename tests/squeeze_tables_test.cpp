// The block decoder's tables against its walk of the tree one bit at a time
// (the decoder without a window), over trees whose codes take every length
// from one bit to past the table's bits, with the marker at each depth: every
// kind of entry the tables make (one to three bytes, a marker with its count,
// a code that ends past the table) is read at every place in the table.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sq_stream_builder.h"
#include "squeeze/squeeze.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// A ladder: the symbol at index i has the code of i ones and a zero, the last
// one the code of ones only, as long as the one before it.
sq_build::tree ladder(const std::vector<int>& symbols) {
    sq_build::tree t;
    const std::size_t last = symbols.size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
        const std::string ones(i, '1');
        t.codes[symbols[i]] = ones + "0";
        const std::int16_t right =
            i + 1 < last ? static_cast<std::int16_t>(i + 1) : sq_build::leaf_value(symbols[last]);
        t.nodes.emplace_back(sq_build::leaf_value(symbols[i]), right);
    }
    t.codes[symbols[last]] = std::string(last, '1');
    return t;
}

struct decoded {
    bytes out;
    std::size_t consumed = 0;
    std::uint16_t sum = 0;
    bool operator==(const decoded&) const = default;
};

// A member's table and codes decoded in blocks of block_size, through the
// input's window (the tables) or without one (the walk).
decoded decode(const bytes& member, bool windowed, std::size_t block_size) {
    static sq_decoder_state decoder;
    sq_header header;
    memory_source input{member};
    decoder.last_byte = 0;
    EXPECT_EQ(sq_read_header(decoder, header, input.source(), true,
                             windowed ? input.window() : byte_window{}),
              SQ_HEADER_OK);
    decoded result;
    bytes block(block_size);
    for (;;) {
        const std::size_t got = sq_get_bytes(decoder, block);
        result.out.insert(result.out.end(), block.begin(), block.begin() + static_cast<long>(got));
        if (got < block_size) break;
    }
    result.consumed = input.position;
    result.sum = decoder.sum;
    return result;
}

TEST(squeeze_tables, the_tables_read_as_the_walk_for_codes_of_every_length) {
    // Counts after the marker of every kind: the marker itself (0), 256
    // repeats (1), short and long runs; and plain bytes.
    const std::vector<int> others = {0, 1, 2, 3, 5, 8, 9, 10, 33, 200, 'a', 'b', 'c', 'd', 'e'};
    std::mt19937 random(29);
    for (const std::size_t marker_at : {0u, 1u, 2u, 5u, 11u, 12u, 13u, 15u}) {
        std::vector<int> symbols = others;
        symbols.insert(symbols.begin() + static_cast<long>(marker_at), SQ_RUN_MARKER);
        symbols.push_back(SQ_END_SYMBOL);
        const sq_build::tree tree = ladder(symbols);
        std::vector<int> stream;
        for (int i = 0; i < 6000; ++i) stream.push_back(symbols[random() % (symbols.size() - 1)]);
        stream.push_back(SQ_END_SYMBOL);
        bytes member;
        sq_build::put_table(member, tree);
        const bytes codes = sq_build::pack(tree, stream);
        member.insert(member.end(), codes.begin(), codes.end());

        const decoded walked = decode(member, false, 4096);
        EXPECT_GT(walked.out.size(), 6000u);
        for (const std::size_t block_size : {300u, 4096u, 32768u}) {
            SCOPED_TRACE(testing::Message()
                         << "marker at " << marker_at << " block " << block_size);
            EXPECT_EQ(decode(member, true, block_size), walked);
        }
    }
}

}  // namespace
