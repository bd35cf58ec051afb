// Edges of the codecs and of the Samba records that a one-off fault would
// slip past elsewhere: method-8 widths below 12, squashed data that end one
// byte into a code group, the string stack's exact limit, a Huffman tree
// exactly 16 codes deep, and the valid mask of version-3 and version-4 records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "arc/arc_internal.h"
#include "arc_encoder.h"
#include "dos/attributes.h"
#include "dos/dos.h"
#include "fixtures/samba/records.h"
#include "squeeze/squeeze.h"

namespace {

using arc_encoder::bytes;

TEST(method_8_width, every_width_but_12_is_refused_with_its_value) {
    const bytes codes = arc_encoder::lzw_encode(arc_encoder::to_bytes("some text"), 12);
    for (const int width : {0, 9, 11, 13, 255}) {
        SCOPED_TRACE(width);
        bytes packed{static_cast<std::uint8_t>(width)};
        packed.insert(packed.end(), codes.begin(), codes.end());
        // The copy shows message 21 with the value, writes nothing, then " CRC failed".
        const unpacked_member refused = unpack_member_bytes(8, packed, 0x1234);
        EXPECT_EQ(refused.failure, DECODE_WIDTH_REFUSED);
        EXPECT_EQ(refused.failure_value, width);
        EXPECT_TRUE(refused.bytes.empty());
        EXPECT_EQ(refused.result, UNPACK_CRC_FAILED);
        // The viewer shows nothing of it either.
        const member_decoder_ptr viewer = make_member_decoder();
        EXPECT_TRUE(read_member_bytes(8, packed, NO_UNPACKED_BOUND, viewer.get()).empty());
        EXPECT_EQ(member_failure(*viewer), DECODE_WIDTH_REFUSED);
    }
}

TEST(squashed_end, a_byte_into_a_code_group_is_dropped) {
    // Eight 9-bit codes fill a group of nine bytes exactly; one byte more
    // holds no whole code, though it reads as a character's code when its
    // missing bit is taken as 0.
    arc_encoder::code_writer writer(13);
    for (const char c : std::string("ABCDEFGH")) writer.emit(static_cast<unsigned>(c));
    bytes packed = writer.finish();
    ASSERT_EQ(packed.size(), 9u);
    const bytes whole = arc_encoder::to_bytes("ABCDEFGH");
    for (const std::uint8_t extra : {std::uint8_t{'Z'}, std::uint8_t{0}}) {
        SCOPED_TRACE(int{extra});
        bytes cut = packed;
        cut.push_back(extra);
        const unpacked_member u = unpack_member_bytes(9, cut, arc_encoder::crc16(whole));
        EXPECT_EQ(u.bytes, whole);
        EXPECT_EQ(u.result, UNPACK_DONE);
        EXPECT_EQ(read_member_bytes(9, cut), whole);
    }
}

// The longest string LZW can make of one byte repeated: codes 'a', 257,
// 258... each the string being defined, one byte longer than the last.
bytes strings_up_to(unsigned longest) {
    arc_encoder::code_writer writer(13);
    writer.emit('a');
    for (unsigned code = 257; code < 257 + longest - 1; ++code) writer.emit(code);
    return writer.finish();
}

TEST(string_stack, a_string_one_short_of_the_limit_decodes_and_the_limit_is_refused) {
    const auto limit = static_cast<unsigned>(STRING_STACK_SIZE);
    const bytes fits = strings_up_to(limit - 1);
    const bytes too_long = strings_up_to(limit);
    const bytes expected(static_cast<std::size_t>(limit - 1) * limit / 2, 'a');
    // 12 MB: the table-driven CRC rather than the tests' bitwise one.
    const std::uint16_t crc = crc16_update(0, expected);
    // With the strings copied, and with every string walked.
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "strings copied" : "every string walked");
        const member_decoder_ptr decoder = make_member_decoder();
        decoder->copy_strings = keep;
        // One short of the stack's size: every byte comes out.
        const unpacked_member whole =
            unpack_member_bytes(9, fits, crc, NO_UNPACKED_BOUND, decoder.get());
        EXPECT_EQ(whole.failure, DECODE_OK);
        EXPECT_EQ(whole.result, UNPACK_DONE);
        EXPECT_TRUE(whole.bytes == expected) << whole.bytes.size();
        // A string as long as the stack: message 7, the member abandoned.
        const unpacked_member refused =
            unpack_member_bytes(9, too_long, 0, NO_UNPACKED_BOUND, decoder.get());
        EXPECT_EQ(refused.failure, DECODE_STACK_FULL);
        EXPECT_EQ(refused.result, UNPACK_ABANDONED);
        EXPECT_LE(refused.bytes.size(), expected.size());
    }
}

TEST(squeeze_tree, codes_exactly_16_bits_deep_are_kept_unscaled) {
    // The end symbol and 16 bytes with the Fibonacci weights 1, 1, 2, 3, 5...
    // 1597: each join takes the last node and the next leaf, so the lightest
    // two leaves end 16 joins deep, the longest code allowed.
    std::vector<unsigned> left;
    for (unsigned a = 1, b = 2; left.size() < 16; b = a + b, a = b - a) left.push_back(a);
    ASSERT_EQ(left.back(), 1597u);
    // Laid out with no byte next to itself, so no run is coded.
    bytes data;
    std::size_t last = left.size();
    for (;;) {
        std::size_t pick = left.size();
        for (std::size_t i = 0; i < left.size(); ++i)
            if (i != last && left[i] != 0 && (pick == left.size() || left[i] > left[pick]))
                pick = i;
        if (pick == left.size()) break;
        --left[pick];
        data.push_back(static_cast<std::uint8_t>('A' + pick));
        last = pick;
    }
    ASSERT_TRUE(std::all_of(left.begin(), left.end(), [](unsigned n) { return n == 0; }));

    static sq_encoder_state sq_encoder;
    const bytes squeezed = sq_squeeze_bytes(data, "FIB16.BIN", false, &sq_encoder);
    EXPECT_EQ(sq_encoder.divisor, 1u);
    EXPECT_EQ(
        *std::max_element(std::begin(sq_encoder.code_length), std::end(sq_encoder.code_length)),
        16);
    EXPECT_EQ(sq_encoder.code_length[SQ_END_SYMBOL], 16);
    EXPECT_EQ(sq_encoder.code_length['A'], 16);
    EXPECT_EQ(sq_encoder.code_length['A' + 15], 1);
    const sq_unsqueezed back = sq_unsqueeze_bytes(squeezed);
    EXPECT_TRUE(back.bytes == data);
    EXPECT_TRUE(back.checksum_ok);
}

TEST(samba_valid_mask, writing_marks_the_attributes_valid_in_versions_3_and_4) {
    using samba_records::fixture;
    using samba_records::get32;
    using samba_records::put32;
    // "0x26": the text keeps its length, and the fields their place.
    constexpr int BITS = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
    for (const char* name : {"v3_text", "v4_text"}) {
        SCOPED_TRACE(name);
        const bytes texted = fixture(name);
        ASSERT_FALSE(texted.empty()) << "fixture missing";
        const auto version = static_cast<std::uint8_t>(name[1] - '0');
        bytes untexted{0, 0, version, 0, version, 0, 0, 0};
        untexted.insert(untexted.end(), texted.begin() + 12, texted.end());
        struct record {
            const char* what;
            bytes value;
            std::size_t mask;  // offset of the valid fields
        };
        for (record r : {record{"with text", texted, 12}, record{"without text", untexted, 8}}) {
            SCOPED_TRACE(r.what);
            put32(r.value, r.mask, 0x10);  // another field valid, the attributes not
            const bytes written = value_with_attributes(r.value, BITS);
            ASSERT_EQ(written.size(), r.value.size());
            EXPECT_EQ(get32(written, r.mask), 0x11u);
            EXPECT_EQ(get32(written, r.mask + 4), static_cast<std::uint32_t>(BITS));
            EXPECT_EQ(attributes_in_value(written), BITS);
        }
    }
}

}  // namespace
