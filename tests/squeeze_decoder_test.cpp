// The SQ decoder over hand-built streams: the header and its refusals, the
// leaf values, the run-length layer, damaged tables and cut streams, and the
// date trailer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sq_stream_builder.h"
#include "squeeze/squeeze.h"

namespace {

using sq_build::bytes;
using sq_build::END;

bytes repeated(int byte, std::size_t count) {
    return bytes(count, static_cast<std::uint8_t>(byte));
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(squeeze_decoder, run_length_symbols) {
    struct symbol_case {
        const char* what;
        std::vector<int> symbols;
        bytes expected;
    };
    const int x = 'x';
    const symbol_case cases[] = {
        {"x 90h 3 is three x", {x, 0x90, 3, END}, repeated(x, 3)},
        {"90h 0 is one 90h", {0x90, 0, END}, {0x90}},
        {"a repeat after 90h 0 repeats the byte before it",
         {x, 0x90, 0, 0x90, 3, END},
         {'x', 0x90, 'x', 'x'}},
        {"300 equal bytes", {x, 0x90, 255, x, 0x90, 45, END}, repeated(x, 300)},
        {"two equal bytes are two literals", {x, x, END}, {'x', 'x'}},
        {"every 90h as a pair", {0x90, 0, 0x90, 0, 'a', 0x90, 0, END}, {0x90, 0x90, 'a', 0x90}},
        {"90h 2 gives the byte twice in all", {x, 0x90, 2, END}, repeated(x, 2)},
        {"the end symbol ends the data", {'a', END, 'b', 'c'}, {'a'}},
        {"the end symbol after a marker drops it", {'a', 0x90, END}, {'a'}},
        {"only the end symbol", {END}, {}},
        {"bytes 0 and 255", {0, 255, 0, END}, {0, 255, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result =
            sq_unsqueeze_bytes(sq_build::file(c.symbols, "X.TXT", sq_build::sum_of(c.expected)));
        EXPECT_EQ(result.header_result, SQ_HEADER_OK);
        EXPECT_EQ(result.bytes, c.expected);
        EXPECT_TRUE(result.checksum_ok);
        EXPECT_EQ(result.name, "X.TXT");
        EXPECT_FALSE(result.has_trailer);
    }
}

TEST(squeeze_decoder, a_repeat_at_the_start_repeats_the_last_byte_of_the_stream_before) {
    static sq_decoder_state decoder;
    sq_unsqueeze_bytes(sq_build::file({'q', END}, "Q", 'q'), false, &decoder);
    const auto result =
        sq_unsqueeze_bytes(sq_build::file({0x90, 3, 'z', END}, "R", 0), false, &decoder);
    EXPECT_EQ(result.bytes, (bytes{'q', 'q', 'z'}));
    // A decoder of its own starts from 0.
    EXPECT_EQ(sq_unsqueeze_bytes(sq_build::file({0x90, 3, 'z', END}, "R", 0)).bytes,
              (bytes{0, 0, 'z'}));
}

TEST(squeeze_decoder, header_refusals) {
    struct header_case {
        const char* what;
        bytes data;
        int expected;
    };
    const bytes good = sq_build::file({'a', 'b', END}, "AB.TXT", 'a' + 'b');
    bytes too_many = {0x76, 0xFF, 0, 0, 'A', 0};
    sq_build::put_word(too_many, 258);
    too_many.resize(too_many.size() + 258 * 4, 0);
    const header_case cases[] = {
        {"an empty file", {}, SQ_NO_MAGIC},
        {"one byte", {0x76}, SQ_NO_MAGIC},
        {"other magic", {0x76, 0xFE, 0, 0, 'A', 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFE}, SQ_NO_MAGIC},
        {"no node count", {0x76, 0xFF, 0, 0, 'A', 0}, SQ_BAD_HEADER},
        {"ends inside the checksum", {0x76, 0xFF, 0}, SQ_BAD_HEADER},
        {"ends inside the name", {0x76, 0xFF, 0, 0, 'A', 'B'}, SQ_BAD_HEADER},
        {"node count 0", {0x76, 0xFF, 0, 0, 'A', 0, 0, 0}, SQ_BAD_HEADER},
        {"node count 258", too_many, SQ_TOO_MANY_NODES},
        {"ends inside the last node", bytes(good.begin(), good.end() - 3), SQ_BAD_HEADER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = sq_unsqueeze_bytes(c.data);
        EXPECT_EQ(result.header_result, c.expected);
        // A refused header leaves a decoder that delivers nothing.
        static sq_decoder_state decoder;
        sq_header header;
        memory_source memory{c.data};
        EXPECT_EQ(sq_read_header(decoder, header, memory.source(), false), c.expected);
        sq_byte_reader reader{decoder, {}};
        EXPECT_EQ(reader.next(), -1);
    }
    // 257 nodes is the most the table holds and is accepted.
    bytes most = {0x76, 0xFF, 'a', 0, 0};
    sq_build::put_word(most, 257);
    sq_build::put_word(most, 0xFF9E);  // node 0: 'a' and the end
    sq_build::put_word(most, 0xFEFF);
    most.resize(most.size() + 256 * 4, 0);
    most.push_back(0x02);
    const auto result = sq_unsqueeze_bytes(most);
    EXPECT_EQ(result.header_result, SQ_HEADER_OK);
    EXPECT_EQ(result.bytes, bytes{'a'});
}

TEST(squeeze_decoder, leaf_values) {
    // Root children as the format defines them: -(c+1) for byte c, any
    // 0FExxh value for the end, any other negative value the complement of
    // its low byte.
    struct leaf_case {
        std::uint16_t left;
        std::uint16_t right;
        bytes expected;
    };
    // Stream: bits 0,1,0,1... each taking one root child; 0x0A = 0,1,0,1,0,0,0,0.
    const leaf_case cases[] = {
        {0xFFFF, 0xFEFF, {0}},     // byte 0, then the end
        {0xFF00, 0xFE00, {255}},   // byte 255, an end written as 0FE00h
        {0x8000, 0xFEFF, {0xFF}},  // 8000h: complement of 00
        {0xFF9E, 0xFEFF, {0x61}},  // 'a'
    };
    for (const auto& c : cases) {
        bytes data = {0x76, 0xFF};
        sq_build::put_word(data, sq_build::sum_of(c.expected));
        data.push_back(0);
        sq_build::put_word(data, 1);
        sq_build::put_word(data, c.left);
        sq_build::put_word(data, c.right);
        data.push_back(0x02);  // bit 0: left, bit 1: right
        data.push_back(0x00);
        const auto result = sq_unsqueeze_bytes(data);
        EXPECT_EQ(result.bytes, c.expected) << std::hex << c.left << " " << c.right;
        EXPECT_TRUE(result.checksum_ok);
    }
}

TEST(squeeze_decoder, damaged_tables_and_cut_streams_end_the_data) {
    // A child beyond the node count ends the data; a cycle in the table or a
    // stream that stops short only reads on until the input is gone.
    const auto decode = [](const std::vector<std::pair<std::uint16_t, std::uint16_t>>& nodes,
                           const bytes& stream) {
        bytes data = {0x76, 0xFF, 0x34, 0x12, 0};
        sq_build::put_word(data, static_cast<unsigned>(nodes.size()));
        for (auto [l, r] : nodes) {
            sq_build::put_word(data, l);
            sq_build::put_word(data, r);
        }
        data.insert(data.end(), stream.begin(), stream.end());
        return sq_unsqueeze_bytes(data);
    };
    // Node 0: left 'a', right node 1 (outside a table of 1 node).
    auto outside = decode({{0xFF9E, 0x0001}}, {0x02, 0x00});
    EXPECT_EQ(outside.bytes, bytes{'a'});
    EXPECT_FALSE(outside.checksum_ok);
    // Far outside: 7FFFh.
    auto far = decode({{0x7FFF, 0x7FFF}}, {0x00, 0x00});
    EXPECT_TRUE(far.bytes.empty());
    // Node 0 points at itself on both sides: no symbol ever ends.
    auto cycle = decode({{0x0000, 0x0000}}, bytes(64, 0x55));
    EXPECT_TRUE(cycle.bytes.empty());
    EXPECT_FALSE(cycle.checksum_ok);
    // Three 'a' coded as 0, and the stream stops before the end symbol: the
    // missing second byte counts as 0FFh, which reads as end symbols (bit 1).
    auto cut = decode({{0xFF9E, 0xFEFF}}, {0x00});
    EXPECT_EQ(cut.bytes, repeated('a', 8));
    // A stream of 'a's without any end: the data end with the input.
    auto endless = decode({{0xFF9E, 0xFEFF}}, bytes(4, 0x00));
    EXPECT_EQ(endless.bytes, repeated('a', 32));
}

TEST(squeeze_decoder, a_repeat_count_of_one_wraps_in_eight_bits) {
    // 90h 1 sets a repeat count of 255: the byte then occurs 257 times in all.
    const auto result =
        sq_unsqueeze_bytes(sq_build::file({'x', 0x90, 1, END}, "X", (257 * 'x') & 0xFFFF));
    EXPECT_EQ(result.bytes, repeated('x', 257));
    EXPECT_TRUE(result.checksum_ok);
}

TEST(squeeze_decoder, names_as_stored) {
    struct name_case {
        std::string stored;
        int header_result;
        std::string read;
    };
    const name_case cases[] = {
        {"", SQ_HEADER_OK, ""},
        {"TWELVE12.TXT", SQ_HEADER_OK, "TWELVE12.TXT"},
        {"A:\\SUB\\X.TXT", SQ_HEADER_OK, "A:\\SUB\\X.TXT"},
        // 13 bytes: the name is cut there and its NUL with the count's low
        // byte is read as the count (256), for which the input is too short.
        {"THIRTEEN1.TXT", SQ_BAD_HEADER, ""},
        // 15 bytes: "XT" is read as the count, 5458h.
        {"A:\\DIR\\NAME.TXT", SQ_TOO_MANY_NODES, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto result = sq_unsqueeze_bytes(sq_build::file({'a', END}, c.stored, 'a'));
        EXPECT_EQ(result.header_result, c.header_result);
        if (c.header_result != SQ_HEADER_OK) continue;
        EXPECT_EQ(result.name, c.read);
        EXPECT_EQ(result.bytes, bytes{'a'});
    }
}

TEST(squeeze_decoder, date_trailer) {
    const unsigned date = 0x1234;
    const unsigned time = 0x5678;
    struct trailer_case {
        const char* what;
        std::vector<int> symbols;
    };
    // One symbol of each code length 1 and 2 keeps the stream short; the two
    // cases give a bit stream of one byte and of two bytes.
    const trailer_case cases[] = {
        {"odd-length bit stream", {'a', 'b', END}},
        {"even-length bit stream", {'a', 'b', 'c', 'd', 'e', 'a', 'b', 'c', 'd', 'e', END}},
    };
    bool seen_odd = false;
    bool seen_even = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto tree = sq_build::tree_for(c.symbols);
        const std::size_t stream_size = sq_build::pack(tree, c.symbols).size();
        (stream_size % 2 == 1 ? seen_odd : seen_even) = true;
        bytes expected;
        for (int s : c.symbols)
            if (s != END) expected.push_back(static_cast<std::uint8_t>(s));
        bytes data = sq_build::file(c.symbols, "T.TXT", sq_build::sum_of(expected));
        sq_build::put_trailer(data, date, time);
        auto result = sq_unsqueeze_bytes(data);
        EXPECT_EQ(result.bytes, expected);
        EXPECT_TRUE(result.has_trailer);
        EXPECT_EQ(result.date, date);
        EXPECT_EQ(result.time, time);
        // A wrong check word, or no trailer at all, is no trailer.
        data.back() ^= 1;
        EXPECT_FALSE(sq_unsqueeze_bytes(data).has_trailer);
        data.resize(data.size() - 8);
        result = sq_unsqueeze_bytes(data);
        EXPECT_FALSE(result.has_trailer);
        EXPECT_TRUE(result.checksum_ok);
    }
    EXPECT_TRUE(seen_odd);
    EXPECT_TRUE(seen_even);
}

TEST(squeeze_decoder, archive_member_starts_with_the_node_count) {
    const bytes expected = concat({bytes{'h', 'i'}, repeated('!', 5)});
    const auto data = sq_build::member({'h', 'i', '!', 0x90, 5, END});
    const auto result = sq_unsqueeze_bytes(data, true);
    EXPECT_EQ(result.header_result, SQ_HEADER_OK);
    EXPECT_EQ(result.bytes, expected);
    EXPECT_EQ(result.name, "");
    // Read as a file it has no magic.
    EXPECT_EQ(sq_unsqueeze_bytes(data).header_result, SQ_NO_MAGIC);
    // A member with no nodes delivers nothing.
    EXPECT_EQ(sq_unsqueeze_bytes(bytes{0, 0, 0xFF}, true).header_result, SQ_BAD_HEADER);
}

}  // namespace
