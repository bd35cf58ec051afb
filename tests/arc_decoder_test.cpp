// The ARC codec over bytes in memory: the CRC-16, the hashes and the string
// table of methods 5-7, the run-length rule, every method's round trip through
// both the extraction and the viewer's byte source, the LZW edge cases
// (clears, width growth, the code being defined, damaged codes) and the
// refusals that end a member.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "arc/arc_internal.h"
#include "arc_encoder.h"

namespace {

using arc_encoder::bytes;

bytes repeated(int byte, std::size_t count) {
    return bytes(count, static_cast<std::uint8_t>(byte));
}

// Random bytes drawn from an alphabet: compressible, but with strings enough
// to fill every table.
bytes drawn(std::size_t count, std::string_view alphabet, unsigned seed) {
    std::mt19937 random(seed);
    bytes out(count);
    for (auto& b : out) b = static_cast<std::uint8_t>(alphabet[random() % alphabet.size()]);
    return out;
}

bytes all_values() {
    bytes out;
    for (int round = 0; round < 3; ++round)
        for (int v = 0; v < 256; ++v) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

struct data_case {
    const char* what;
    bytes data;
};

std::vector<data_case> varied_data() {
    return {
        {"empty", {}},
        {"one byte", {'x'}},
        {"two codes' worth", arc_encoder::to_bytes("abab")},
        {"text", arc_encoder::to_bytes(std::string(60, '-') +
                                       "\r\nThe quick brown fox jumps over the lazy dog.\r\n")},
        {"all byte values", all_values()},
        {"long runs",
         [] {
             bytes b = repeated('A', 1000);
             const bytes tail = repeated(0, 700);
             b.insert(b.end(), tail.begin(), tail.end());
             b.push_back('B');
             return b;
         }()},
        {"many 90h bytes",
         [] {
             bytes b = repeated(0x90, 600);
             b.push_back('z');
             b.push_back(0x90);
             b.push_back(0);
             return b;
         }()},
        {"a single repeated byte (the code being defined)", repeated('q', 5000)},
        {"enough to fill and clear the tables", drawn(120000, "abcdefghijklmnop\x90", 7)},
    };
}

TEST(arc_crc, table_and_register) {
    // CRC-16/ARC's check value, and the same register when fed in pieces.
    const bytes check = arc_encoder::to_bytes("123456789");
    EXPECT_EQ(crc16_update(0, check), 0xBB3D);
    std::uint16_t check_word = crc16_update(0, std::span(check).first(4));
    check_word = crc16_update(check_word, {});
    check_word = crc16_update(check_word, std::span(check).subspan(4));
    EXPECT_EQ(check_word, 0xBB3D);
}

TEST(arc_crc, long_runs_match_the_bitwise_register) {
    // Runs long enough to be folded, cut around the fold's 16- and 64-byte
    // steps, at every alignment and after a register that is not zero.
    std::mt19937 random(7);
    bytes data(5000);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    for (const std::size_t head : {0, 1, 2, 3, 17}) {
        for (const std::size_t length :
             {255, 256, 257, 271, 272, 319, 320, 321, 335, 383, 1000, 4096, 4971}) {
            SCOPED_TRACE(testing::Message() << "head " << head << " length " << length);
            const auto whole = std::span(data).first(head + length);
            const std::uint16_t check_word =
                crc16_update(crc16_update(0, whole.first(head)), whole.subspan(head));
            EXPECT_EQ(check_word, arc_encoder::crc16(bytes(whole.begin(), whole.end())));
        }
    }
}

TEST(arc_headers, fields_methods_and_refusals) {
    // Method 1 has the format's short header; every other method the long one.
    arc_encoder::member old = arc_encoder::make_member("OLD.TXT", 1, arc_encoder::to_bytes("abc"));
    arc_encoder::member full_name = arc_encoder::make_member("THIRTEENCHARS", 2, {'x'});
    full_name.crc = 0xBEEF;
    bytes archive = arc_encoder::archive({old, full_name});
    archive_listing listing = read_archive_bytes(archive);
    ASSERT_EQ(listing.members.size(), 2U);
    EXPECT_EQ(listing.stop, HEADER_END);
    EXPECT_STREQ(listing.members[0].header.name, "OLD.TXT");
    EXPECT_EQ(listing.members[0].header.unpacked_size, 3);
    EXPECT_EQ(listing.members[0].data_offset, 25U);
    // A name that fills its 13 bytes without a NUL is taken as 13 characters.
    EXPECT_STREQ(listing.members[1].header.name, "THIRTEENCHARS");
    EXPECT_EQ(listing.members[1].data_offset, 25U + 3 + 29);
    EXPECT_EQ(listing.members[1].header.crc, 0xBEEF);
    EXPECT_EQ(listing.members[1].header.date, 0x0E65);
    EXPECT_EQ(listing.members[1].header.time, 0x70E0);

    struct stop_case {
        const char* what;
        bytes tail;
        int stop;
    };
    const stop_case stops[] = {
        {"no end mark", {}, HEADER_END},
        {"a header cut short", {0x1A, 2, 'A', 0}, HEADER_END},
        {"no mark", {'P', 'K'}, HEADER_NOT_ARCHIVE},
        {"method 10", {0x1A, 10}, HEADER_UNKNOWN_METHOD},
        {"method 80h", {0x1A, 0x80}, HEADER_UNKNOWN_METHOD},
    };
    for (const stop_case& c : stops) {
        bytes a = arc_encoder::archive({full_name}, false);
        a.insert(a.end(), c.tail.begin(), c.tail.end());
        listing = read_archive_bytes(a);
        EXPECT_EQ(listing.members.size(), 1U) << c.what;
        EXPECT_EQ(listing.stop, c.stop) << c.what;
        if (c.stop == HEADER_UNKNOWN_METHOD) {
            EXPECT_EQ(listing.stop_method, c.tail[1]) << c.what;
        }
    }
}

TEST(arc_headers, saving_factor_and_stowage) {
    EXPECT_EQ(member_sf(0, 0), 100);
    EXPECT_EQ(member_sf(110, 100), -10);
    EXPECT_EQ(member_sf(999, 1000), 1);
    EXPECT_EQ(member_sf(719, 1024), 30);
    EXPECT_EQ(member_sf(5, -1), 100);
    // Only the low 32 bits of the product count, read as a signed number.
    EXPECT_EQ(member_sf(50000000, 60000000),
              100 - static_cast<std::int32_t>(5000000000U & 0xFFFFFFFF) / 60000000);
    // A damaged header whose product wraps to the most negative number: the
    // subtraction wraps in 32 bits as well, and the low 16 bits are printed.
    EXPECT_EQ(member_sf(0x20000000, 1), 100);
    EXPECT_EQ(member_sf(0x20000001, 1), 0);
    const char* expected[] = {"   --   ", "   --   ", " Packed ", "Squeezed", "crunched",
                              "crunched", "crunched", "Crunched", "Squashed"};
    for (int method = 1; method <= 9; ++method)
        EXPECT_STREQ(stowage_text(method), expected[method - 1]);
}

TEST(arc_crunch, hash_values) {
    struct hash_case {
        bool multiply;
        std::uint16_t predecessor;
        std::uint8_t follower;
        unsigned expected;
    };
    const hash_case cases[] = {
        {false, NO_PRED, 0, 2048}, {false, NO_PRED, 1, 0},   {false, NO_PRED, 0x41, 64},
        {false, 0x123, 0x45, 489}, {true, NO_PRED, 0, 1311}, {true, NO_PRED, 1, 0},
        {true, 0x123, 0x45, 3176},
    };
    for (const hash_case& c : cases) {
        const unsigned got = c.multiply ? hash_multiply(c.predecessor, c.follower)
                                        : hash_midsquare(c.predecessor, c.follower);
        EXPECT_EQ(got, c.expected)
            << (c.multiply ? "multiply " : "midsquare ") << c.predecessor << "," << int(c.follower);
    }
}

TEST(arc_crunch, string_table_places_by_hash_then_probes_from_the_chain_end) {
    const member_decoder_ptr decoder = make_member_decoder();
    init_member_decoder(*decoder, 5, {});
    crunch_state& crunch = decoder->crunch;
    const string_entry* table = crunch.table;
    // The characters sit where the hash puts them when that record was free.
    EXPECT_EQ(table[2048].follower, 0);
    EXPECT_EQ(table[2048].predecessor, NO_PRED);
    EXPECT_EQ(table[0].follower, 1);
    // A string whose hash record is taken goes 101 past its chain's end, or
    // the first free record after that, and is linked there.
    const unsigned h = hash_midsquare(0x41, 0x42);
    ASSERT_NE(table[h].used, 0) << "pick a pair whose record is taken";
    const unsigned end = chain_end(crunch, h);
    unsigned expected = (end + 101) & 0xFFF;
    while (table[expected].used != 0) expected = (expected + 1) & 0xFFF;
    add_string(crunch, 0x41, 0x42);
    EXPECT_EQ(table[end].next, expected);
    EXPECT_EQ(table[expected].predecessor, 0x41);
    EXPECT_EQ(table[expected].follower, 0x42);
    EXPECT_EQ(chain_end(crunch, h), expected);
}

TEST(arc_rle, run_length_rule_through_both_paths) {
    struct rle_case {
        const char* what;
        bytes packed;
        bytes expected;
    };
    const rle_case cases[] = {
        {"90h 0 is one 90h", {0x90, 0}, {0x90}},
        {"41h 90h 5 is five 41h", {0x41, 0x90, 5}, repeated(0x41, 5)},
        {"41h 90h 2 is two 41h", {0x41, 0x90, 2}, repeated(0x41, 2)},
        {"a count of 1 adds no copy", {0x41, 0x90, 1, 0x42}, {0x41, 0x42}},
        {"a pair before any byte repeats 0", {0x90, 3, 0x41}, {0, 0, 0x41}},
        {"a run after 90h 0 repeats the byte before it",
         {0x41, 0x90, 0, 0x90, 3},
         {0x41, 0x90, 0x41, 0x41}},
        {"a marker without its count is dropped", {0x41, 0x90}, {0x41}},
        {"a run of 255", {0x41, 0x90, 255}, repeated(0x41, 255)},
    };
    for (const rle_case& c : cases) {
        EXPECT_EQ(read_member_bytes(3, c.packed), c.expected) << "viewer: " << c.what;
        const unpacked_member u = unpack_member_bytes(3, c.packed, arc_encoder::crc16(c.expected));
        EXPECT_EQ(u.bytes, c.expected) << "copy: " << c.what;
        EXPECT_EQ(u.result, UNPACK_DONE) << c.what;
        // Method 8 runs the rule over decoded strings: one string per byte here.
        bytes crunched{12};
        const bytes codes = arc_encoder::lzw_encode(c.packed, 12);
        crunched.insert(crunched.end(), codes.begin(), codes.end());
        EXPECT_EQ(unpack_member_bytes(8, crunched, 0).bytes, c.expected) << "method 8: " << c.what;
        EXPECT_EQ(read_member_bytes(8, crunched), c.expected) << "method 8 viewer: " << c.what;
    }
}

TEST(arc_methods, every_method_round_trips_through_copy_and_view) {
    for (const data_case& d : varied_data()) {
        for (int method : {1, 2, 3, 5, 6, 7, 8, 9}) {
            const arc_encoder::member m = arc_encoder::make_member("X", method, d.data);
            const unpacked_member u = unpack_member_bytes(method, m.packed, m.crc);
            EXPECT_EQ(u.result, UNPACK_DONE) << "method " << method << ", " << d.what;
            EXPECT_EQ(u.failure, DECODE_OK) << "method " << method << ", " << d.what;
            EXPECT_TRUE(u.bytes == d.data) << "method " << method << ", " << d.what;
            EXPECT_TRUE(read_member_bytes(method, m.packed) == d.data)
                << "viewer, method " << method << ", " << d.what;
        }
    }
}

TEST(arc_methods, a_wrong_crc_is_reported_after_every_byte) {
    const bytes data = arc_encoder::to_bytes("checked text, checked text");
    for (int method : {2, 3, 5, 8, 9}) {
        const arc_encoder::member m = arc_encoder::make_member("X", method, data);
        const unpacked_member u = unpack_member_bytes(method, m.packed, m.crc ^ 1);
        EXPECT_EQ(u.result, UNPACK_CRC_FAILED) << method;
        EXPECT_EQ(u.bytes, data) << method;
    }
}

TEST(arc_methods, a_member_cut_short_ends_early_and_fails_its_crc) {
    const bytes data = drawn(5000, "abcdefgh", 3);
    for (int method : {3, 5, 6, 7, 8, 9}) {
        arc_encoder::member m = arc_encoder::make_member("X", method, data);
        m.packed.resize(m.packed.size() / 2);
        const unpacked_member u = unpack_member_bytes(method, m.packed, m.crc);
        EXPECT_EQ(u.result, UNPACK_CRC_FAILED) << method;
        EXPECT_LT(u.bytes.size(), data.size()) << method;
        EXPECT_TRUE(std::equal(u.bytes.begin(), u.bytes.end(), data.begin())) << method;
    }
}

TEST(arc_lzw, clear_codes_inside_a_group_and_width_growth) {
    const bytes data = drawn(40000, "abcdefghijklmnopqrstuvwxyz", 11);
    // Clears after 3 strings fall inside the first 9-bit group; after 300 and
    // 1000 strings, inside 10- and 11-bit groups.
    for (unsigned clear_after : {3U, 300U, 1000U}) {
        for (int method : {8, 9}) {
            const arc_encoder::member m = arc_encoder::make_member("X", method, data, clear_after);
            const unpacked_member u = unpack_member_bytes(method, m.packed, m.crc);
            EXPECT_EQ(u.result, UNPACK_DONE) << method << " clear after " << clear_after;
            EXPECT_TRUE(u.bytes == data) << method << " clear after " << clear_after;
        }
    }
    // Without clears the width grows to 13 bits for method 9 and no entry is
    // made at 8192.
    const bytes varied = drawn(200000, "abcdefghijklmnopqrstuvwxyz0123456789", 5);
    const arc_encoder::member squashed =
        arc_encoder::make_member("X", 9, varied, arc_encoder::NEVER_CLEAR);
    const member_decoder_ptr decoder = make_member_decoder();
    const unpacked_member u =
        unpack_member_bytes(9, squashed.packed, squashed.crc, NO_UNPACKED_BOUND, decoder.get());
    EXPECT_EQ(u.result, UNPACK_DONE);
    EXPECT_EQ(decoder->lzw.code_bits, 13);
    EXPECT_LE(decoder->lzw.next_code, 8192U);
}

TEST(arc_lzw, width_grows_when_next_code_passes_511) {
    // 300 strings of a repeated byte: codes 257.. as they are defined.
    arc_encoder::code_writer writer(13);
    writer.emit('a');
    for (unsigned code = 257; code < 257 + 300; ++code) writer.emit(code);
    const bytes packed = writer.finish();
    const member_decoder_ptr decoder = make_member_decoder();
    const unpacked_member u = unpack_member_bytes(9, packed, 0, NO_UNPACKED_BOUND, decoder.get());
    std::size_t expected = 1;
    for (unsigned n = 2; n <= 301; ++n) expected += n;
    EXPECT_EQ(u.bytes, repeated('a', expected));
    EXPECT_EQ(decoder->lzw.code_bits, 10);
}

TEST(arc_lzw, method_8_refuses_another_width) {
    bytes packed{13};
    const bytes codes = arc_encoder::lzw_encode(arc_encoder::to_bytes("text"), 12);
    packed.insert(packed.end(), codes.begin(), codes.end());
    const unpacked_member refused = unpack_member_bytes(8, packed, 0x1234);
    EXPECT_EQ(refused.failure, DECODE_WIDTH_REFUSED);
    EXPECT_EQ(refused.failure_value, 13);
    EXPECT_TRUE(refused.bytes.empty());
    EXPECT_EQ(refused.result, UNPACK_CRC_FAILED);
    // A stored CRC of 0 matches the empty output.
    EXPECT_EQ(unpack_member_bytes(8, packed, 0).result, UNPACK_DONE);
    EXPECT_TRUE(read_member_bytes(8, packed).empty());
}

TEST(arc_lzw, a_string_too_long_for_the_stack_is_refused) {
    // 258 above next_code is decoded as the string being defined; the entry
    // made after it then has itself as prefix, an endless chain.
    arc_encoder::code_writer writer(13);
    for (unsigned code : {65U, 258U, 65U, 258U}) writer.emit(code);
    const bytes packed = writer.finish();
    const unpacked_member u = unpack_member_bytes(9, packed, 0);
    EXPECT_EQ(u.failure, DECODE_STACK_FULL);
    EXPECT_EQ(u.result, UNPACK_ABANDONED);
    EXPECT_LT(u.bytes.size(), 10U);
    // The viewer shows the strings before it, and nothing of the one cut short.
    const member_decoder_ptr viewer = make_member_decoder();
    EXPECT_EQ(read_member_bytes(9, packed, NO_UNPACKED_BOUND, viewer.get()), repeated('A', 4));
    EXPECT_EQ(member_failure(*viewer), DECODE_STACK_FULL);
}

TEST(arc_methods, members_in_a_row_decode_as_each_alone) {
    const bytes first = drawn(9000, "abc\x90", 1);
    const bytes second = drawn(7000, "xyzw", 2);
    const arc_encoder::member a = arc_encoder::make_member("A", 7, first);
    const arc_encoder::member b = arc_encoder::make_member("B", 7, second);
    EXPECT_EQ(unpack_member_bytes(7, a.packed, a.crc).result, UNPACK_DONE);
    EXPECT_EQ(unpack_member_bytes(7, b.packed, b.crc).bytes, second);
    // A view of a method-6 member stopped inside a run, then a method-7 member
    // with the same decoder.
    // (Long enough that the viewer's buffer ends inside a run.)
    const arc_encoder::member runs = arc_encoder::make_member("R", 6, repeated('r', 4000));
    memory_source input{runs.packed};
    sq_header header;
    const member_decoder_ptr decoder = make_member_decoder();
    start_member(*decoder, 6, input.source(), static_cast<std::uint32_t>(runs.packed.size()),
                 header);
    member_byte_reader viewed{*decoder, {}};
    select_member_reader(viewed, NO_UNPACKED_BOUND);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(viewed.next(), 'r');
    ASSERT_GT(decoder->rle.owed, 0u);
    const unpacked_member u =
        unpack_member_bytes(7, b.packed, b.crc, NO_UNPACKED_BOUND, decoder.get());
    EXPECT_EQ(u.result, UNPACK_DONE);
    EXPECT_EQ(u.bytes, second);
}

TEST(arc_methods, a_failed_write_ends_the_unpack_at_once) {
    static int writes;
    writes = 0;
    std::uint8_t area[64];
    member_output out{area, sizeof area, [](void*, std::span<const std::uint8_t>) {
                          ++writes;
                          return false;
                      }};
    const arc_encoder::member m = arc_encoder::make_member("X", 3, repeated('w', 1000));
    memory_source input{m.packed};
    const member_decoder_ptr decoder = make_member_decoder();
    sq_header header;
    start_member(*decoder, 3, input.source(), static_cast<std::uint32_t>(m.packed.size()), header);
    const int result = unpack_member(*decoder, m.crc, NO_UNPACKED_BOUND, out);
    EXPECT_EQ(result, UNPACK_WRITE_FAILED);
    EXPECT_EQ(writes, 1);
}

TEST(arc_methods, a_squeezed_member_with_a_refused_node_table_yields_nothing) {
    const bytes too_many_nodes = {0x2C, 0x01, 0, 0, 0, 0};  // 300 nodes
    const unpacked_member u = unpack_member_bytes(4, too_many_nodes, 0x1234);
    EXPECT_TRUE(u.bytes.empty());
    EXPECT_EQ(u.result, UNPACK_CRC_FAILED);
    EXPECT_TRUE(read_member_bytes(4, too_many_nodes).empty());
}

TEST(arc_methods, packed_bytes_stop_at_the_member_size) {
    // The packed size bounds what any decoder reads of the archive.
    const bytes archive_tail = {0x41, 0x42, 0x43, 0x1A, 0x00};
    const unpacked_member u = unpack_member_bytes(2, std::span(archive_tail).first(3), 0);
    EXPECT_EQ(u.bytes, (bytes{0x41, 0x42, 0x43}));
}

// A member of an archive ends at its end or after either size in its header,
// whichever comes first, through the copy's path and the viewer's alike: the
// archive goes on after it with its own bytes once more, which a reader that
// went past the packed size would decode.
TEST(arc_methods, a_member_ends_at_either_size_in_its_header) {
    bytes data = drawn(3000, "abc \x90\r\n", 7);
    const bytes run = repeated('r', 600);
    data.insert(data.end(), run.begin(), run.end());
    for (int method = 1; method <= 9; ++method) {
        const bytes packed =
            method == 4 ? sq_squeeze_bytes(data, "", true) : arc_encoder::pack(method, data);
        bytes archive = packed;
        archive.insert(archive.end(), packed.begin(), packed.end());
        struct bound {
            std::size_t packed_size;
            std::int32_t unpacked_size;
        };
        const std::size_t whole = packed.size();
        const auto size = static_cast<std::int32_t>(data.size());
        for (const bound b : {bound{whole, size}, bound{whole, size - 1}, bound{whole, 3001},
                              bound{whole, 1}, bound{whole, 0}, bound{whole - 1, size},
                              bound{whole / 2, size}, bound{whole / 2, 100}}) {
            SCOPED_TRACE(testing::Message() << "method " << method << " packed " << b.packed_size
                                            << " of " << whole << " unpacked " << b.unpacked_size);
            const auto unpacked = static_cast<std::size_t>(b.unpacked_size);
            const bytes wanted(data.begin(), data.begin() + static_cast<long>(unpacked));
            archive_member m{};
            m.header.method = static_cast<std::uint8_t>(method);
            m.header.packed_size = static_cast<std::uint32_t>(b.packed_size);
            m.header.unpacked_size = b.unpacked_size;
            m.header.crc = arc_encoder::crc16(wanted);
            const unpacked_member copied = unpack_archive_member(archive, m);
            const bytes viewed = read_archive_member(archive, m);
            // The packed bytes alone, with nothing after them, give the same.
            const bytes alone = unpack_member_bytes(method, std::span(packed).first(b.packed_size),
                                                    0, static_cast<std::uint32_t>(unpacked))
                                    .bytes;
            EXPECT_TRUE(copied.bytes == alone);
            EXPECT_LE(copied.bytes.size(), unpacked);
            if (copied.failure == DECODE_OK) {
                EXPECT_TRUE(viewed == copied.bytes);
            }
            // The CRC decides, over the bytes written.
            EXPECT_EQ(copied.result, copied.bytes == wanted ? UNPACK_DONE : UNPACK_CRC_FAILED);
            if (b.packed_size == whole) {
                EXPECT_TRUE(copied.bytes == wanted) << copied.bytes.size() << " bytes";
                EXPECT_TRUE(viewed == wanted) << viewed.size() << " bytes";
            }
        }
    }
}

}  // namespace
