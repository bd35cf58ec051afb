// The SQ encoder: the run-length coder's symbols, the scaled weights and the
// code lengths, the header's node numbering, the packing, and round trips
// through the decoder over varied data.
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "squeeze/squeeze_internal.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// The span the coder reads in these tests.
bytes input;
std::size_t input_position = 0;

int input_byte(void*) {
    return input_position < input.size() ? input[input_position++] : -1;
}

// The squeezer these tests read back.
sq_encoder_state sq_encoder;

void start_input(const bytes& data) {
    input = data;
    input_position = 0;
    sq_encoder_start(sq_encoder, byte_source{input_byte});
}

std::vector<int> rle_symbols(const bytes& data) {
    start_input(data);
    std::vector<int> symbols;
    for (int guard = 0; guard < 100000; ++guard) {
        const int s = sq_rle_next(sq_encoder);
        symbols.push_back(s);
        if (s < 0) return symbols;
    }
    ADD_FAILURE() << "the coder never ended";
    return symbols;
}

bytes text(const std::string& s) {
    return bytes(s.begin(), s.end());
}

bytes repeated(int byte, std::size_t count) {
    return bytes(count, static_cast<std::uint8_t>(byte));
}

TEST(squeeze_encoder, run_length_symbols) {
    struct rle_case {
        const char* what;
        bytes data;
        std::vector<int> symbols;
    };
    const int x = 'x';
    const rle_case cases[] = {
        {"the empty file", {}, {-1}},
        {"one byte", {'a'}, {'a', -1}},
        {"two equal bytes are two literals", {'a', 'a'}, {'a', 'a', -1}},
        {"three equal bytes are a run", repeated(x, 3), {x, 0x90, 3, -1}},
        {"300 equal bytes", repeated(x, 300), {x, 0x90, 255, x, 0x90, 45, -1}},
        {"255 then one", repeated(x, 256), {x, 0x90, 255, x, -1}},
        {"every 90h is a pair and never a run",
         {0x90, 0x90, 0x90},
         {0x90, 0, 0x90, 0, 0x90, 0, -1}},
        {"a run after 90h", {0x90, 'b', 'b', 'b', 'c'}, {0x90, 0, 'b', 0x90, 3, 'c', -1}},
        {"a 90h ending a run", {'b', 'b', 'b', 0x90}, {'b', 0x90, 3, 0x90, 0, -1}},
        {"a pair then another byte", {'a', 'a', 'b'}, {'a', 'a', 'b', -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rle_symbols(c.data), c.symbols);
        EXPECT_EQ(sq_encoder.check_word,
                  std::accumulate(c.data.begin(), c.data.end(), 0u) & 0xFFFF);
    }
}

// Runs the first pass over data: the prediction.
std::uint32_t analyze(const bytes& data) {
    start_input(data);
    return sq_analyze(sq_encoder);
}

TEST(squeeze_encoder, the_empty_file_is_one_leaf_predicted_at_24_bytes) {
    EXPECT_EQ(analyze({}), 24u);
    EXPECT_EQ(sq_encoder.root, SQ_END_SYMBOL);
    EXPECT_EQ(sq_encoder.code_length[SQ_END_SYMBOL], 0);
    // Its header has a node count of 0, which readers refuse as not squeezed.
    const bytes squeezed = sq_squeeze_bytes({}, "E");
    EXPECT_EQ(squeezed, (bytes{0x76, 0xFF, 0, 0, 'E', 0, 0, 0}));
    EXPECT_EQ(sq_unsqueeze_bytes(squeezed).header_result, SQ_BAD_HEADER);
}

TEST(squeeze_encoder, codes_follow_the_weights_in_heap_order) {
    // a 4, b 2, c 1, d 1, end 1: c and d join first, then the end with b
    // (weight 2 but depth 0, so before the node of c and d), then those two.
    analyze(text("abacabad"));
    const auto* len = sq_encoder.code_length;
    EXPECT_EQ(len['a'], 1);
    EXPECT_EQ(len['b'], 3);
    EXPECT_EQ(len['c'], 3);
    EXPECT_EQ(len['d'], 3);
    EXPECT_EQ(len[SQ_END_SYMBOL], 3);
    // Kraft: the code lengths fill the tree exactly.
    double kraft = 0;
    for (int i = 0; i < SQ_SYMBOLS; ++i)
        if (len[i] != 0) kraft += 1.0 / (1 << len[i]);
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    // Codes are prefix-free: no code is the start of another.
    for (int i = 0; i < SQ_SYMBOLS; ++i)
        for (int j = 0; j < SQ_SYMBOLS; ++j) {
            if (i == j || len[i] == 0 || len[j] == 0 || len[i] > len[j]) continue;
            const unsigned mask = (1u << len[i]) - 1;
            EXPECT_NE(sq_encoder.code[i] & mask, sq_encoder.code[j] & mask) << i << " " << j;
        }
}

TEST(squeeze_encoder, deep_trees_are_rebuilt_within_16_bits) {
    // Fibonacci weights make the deepest possible tree; 30 of them need codes
    // far longer than 16 bits before scaling.
    bytes data;
    unsigned a = 1;
    unsigned b = 1;
    for (int symbol = 0; symbol < 24; ++symbol) {
        // Every byte stands alone (no runs): interleave with a filler pattern.
        for (unsigned k = 0; k < a; ++k) {
            data.push_back(static_cast<std::uint8_t>(symbol));
            data.push_back(static_cast<std::uint8_t>(200 + symbol % 2));
        }
        const unsigned next = a + b;
        a = b;
        b = next;
    }
    analyze(data);
    for (int i = 0; i < SQ_SYMBOLS; ++i) EXPECT_LE(sq_encoder.code_length[i], 16) << i;
    EXPECT_GT(sq_encoder.divisor, 1u);
    const bytes squeezed = sq_squeeze_bytes(data, "FIB.BIN");
    const auto back = sq_unsqueeze_bytes(squeezed);
    EXPECT_TRUE(back.bytes == data);
    EXPECT_TRUE(back.checksum_ok);
}

TEST(squeeze_encoder, weights_saturate_and_scale_in_16_bits) {
    // 70,000 literal pairs of two bytes: each count stops at 65,535. In 16-bit
    // arithmetic b overflows the ceiling, then the end symbol, raised to the
    // divisor 2, overflows too: the divisor becomes 3.
    bytes data;
    for (int i = 0; i < 70000; ++i) {
        data.push_back('a');
        data.push_back('b');
    }
    analyze(data);
    EXPECT_EQ(sq_encoder.divisor, 3u);
    EXPECT_EQ(sq_encoder.nodes['a'].weight, 65535 / 3);
    EXPECT_EQ(sq_encoder.nodes[SQ_END_SYMBOL].weight, 3 / 3);
    const auto back = sq_unsqueeze_bytes(sq_squeeze_bytes(data, "AB"));
    EXPECT_TRUE(back.bytes == data);
}

TEST(squeeze_encoder, header_numbers_nodes_from_the_root) {
    const bytes squeezed = sq_squeeze_bytes(text("abacabad"), "C:ABAC.TXT");
    // Magic, checksum, the name without its drive.
    const unsigned sum = ('a' * 4 + 'b' * 2 + 'c' + 'd') & 0xFFFF;
    ASSERT_GE(squeezed.size(), 15u);
    EXPECT_EQ(bytes(squeezed.begin(), squeezed.begin() + 15),
              (bytes{0x76, 0xFF, static_cast<std::uint8_t>(sum & 0xFF),
                     static_cast<std::uint8_t>(sum >> 8), 'A', 'B', 'A', 'C', '.', 'T', 'X', 'T', 0,
                     4, 0}));
    // Node 0 is the root; every child value is a later node or a leaf.
    for (int i = 0; i < 4; ++i) {
        for (int side = 0; side < 2; ++side) {
            const std::size_t at = 15 + i * 4 + side * 2;
            const auto value = static_cast<std::int16_t>(squeezed[at] | (squeezed[at + 1] << 8));
            if (value >= 0) {
                EXPECT_GT(value, i);
                EXPECT_LT(value, 4);
            }
        }
    }
    // A member's data are the same table and stream without magic, checksum and name.
    const bytes member = sq_squeeze_bytes(text("abacabad"), "ABAC.TXT", true);
    EXPECT_EQ(member, bytes(squeezed.begin() + 13, squeezed.end()));
}

TEST(squeeze_encoder, an_all_ones_long_code_never_ends_the_output_early) {
    // Weights 1, 1, 2, 4 ... 16384 make a chain: the end symbol, of weight 1,
    // gets a code of 15 ones. The packer must output its every bit, and a
    // byte 0FFh is never taken for the end.
    bytes data;
    std::vector<int> others;
    for (int symbol = 0; symbol < 14; ++symbol)
        for (int k = 0; k < (1 << symbol); ++k) others.push_back(symbol * 10 + 1);
    // The most frequent byte alternates with the others, so there are no runs.
    for (int k = 0; k < (1 << 14); ++k) {
        data.push_back(140);
        if (k < static_cast<int>(others.size()))
            data.push_back(static_cast<std::uint8_t>(others[k]));
    }
    analyze(data);
    EXPECT_EQ(sq_encoder.code_length[SQ_END_SYMBOL], 15);
    EXPECT_EQ(sq_encoder.code[SQ_END_SYMBOL], 0x7FFF);
    const bytes squeezed = sq_squeeze_bytes(data, "ONES");
    const auto back = sq_unsqueeze_bytes(squeezed);
    EXPECT_TRUE(back.bytes == data);
    EXPECT_TRUE(back.checksum_ok);
    // A code of all ones at the end: the last byte of the stream is not empty.
    EXPECT_NE(squeezed.back(), 0);
}

TEST(squeeze_encoder, round_trips_over_varied_data) {
    std::mt19937 random(8);
    const auto noise = [&](std::size_t n) {
        bytes out(n);
        for (auto& b : out) b = static_cast<std::uint8_t>(random());
        return out;
    };
    bytes all_values(256);
    std::iota(all_values.begin(), all_values.end(), 0);
    bytes english;
    for (int i = 0; i < 400; ++i) {
        const std::string line = "The quick brown fox " + std::to_string(i) + " jumps.\r\n";
        english.insert(english.end(), line.begin(), line.end());
    }
    bytes runs;
    for (int i = 0; i < 50; ++i) {
        const bytes r = repeated(i % 3 == 0 ? 0x90 : i, static_cast<std::size_t>(i * 11 % 600));
        runs.insert(runs.end(), r.begin(), r.end());
    }
    bytes skewed;
    for (int i = 0; i < 30000; ++i) skewed.push_back(random() % 16 == 0 ? random() % 256 : 'e');
    struct round_case {
        const char* what;
        bytes data;
    };
    const round_case cases[] = {
        {"one byte", {'z'}},
        {"one 90h", {0x90}},
        {"text", english},
        {"noise", noise(5000)},
        {"runs and 90h runs", runs},
        {"all 256 byte values", all_values},
        {"all values, each in a run",
         [&] {
             bytes b;
             for (int v = 0; v < 256; ++v)
                 for (int k = 0; k < v % 5 + 1; ++k) b.push_back(static_cast<std::uint8_t>(v));
             return b;
         }()},
        {"skewed", skewed},
        {"around half of a full copy buffer", noise(32759)},
        {"a long run", repeated(0, 70000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes squeezed = sq_squeeze_bytes(c.data, "ROUND.DAT");
        const auto back = sq_unsqueeze_bytes(squeezed);
        ASSERT_EQ(back.header_result, SQ_HEADER_OK);
        EXPECT_TRUE(back.bytes == c.data);
        EXPECT_TRUE(back.checksum_ok);
        EXPECT_EQ(back.name, "ROUND.DAT");
        // The same as a member.
        EXPECT_TRUE(sq_unsqueeze_bytes(sq_squeeze_bytes(c.data, "", true), true).bytes == c.data);
    }
}

TEST(squeeze_encoder, the_prediction_matches_the_output) {
    // The prediction counts the header as 20 bytes plus 4 per symbol; within a
    // few bytes of what is written for our 8.3 names.
    const bytes data = text(std::string(3000, 'q') + "some text to squeeze, some more text");
    const std::uint32_t predicted = analyze(data);
    const bytes squeezed = sq_squeeze_bytes(data, "Q.TXT");
    EXPECT_NEAR(static_cast<double>(predicted), static_cast<double>(squeezed.size()), 16.0);
}

}  // namespace
