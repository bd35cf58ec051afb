// The LZW strings of methods 5-9 copied (whole from their entries, or from
// where they were written in the history) against every string walked
// through the table: over sound, cut and damaged members, and over members
// long enough that the history slides and strings written before it slid are
// asked for again, the bytes, the result, the failure and the viewer's bytes
// must be the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "arc/arc_internal.h"
#include "arc_encoder.h"

namespace {

using arc_encoder::bytes;

// Lines that repeat with small changes: strings of every length, many of
// them longer than the eight bytes an entry keeps whole.
bytes header_text(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    const char* words[] = {"struct",  "unsigned", "const",  "static", "return", "int",   "long",
                           "#define", "typedef",  "extern", "char",   "void",   "/* */", "size_t"};
    std::string text;
    while (text.size() < size) {
        text += words[random() % 14];
        text += random() % 4 == 0 ? "\t" : " ";
        text += "name_" + std::to_string(random() % 300);
        if (random() % 3 == 0) text += ";\r\n";
        if (random() % 50 == 0) text += std::string(random() % 40 + 10, ' ');
    }
    text.resize(size);
    return arc_encoder::to_bytes(text);
}

struct both_ways {
    unpacked_member copied;
    std::vector<std::uint8_t> viewed;
    int viewer_failure = DECODE_OK;
};

both_ways unpack(int method, const bytes& packed, std::uint16_t crc, bool copy) {
    both_ways result;
    const member_decoder_ptr copier = make_member_decoder();
    copier->copy_strings = copy;
    result.copied = unpack_member_bytes(method, packed, crc, NO_UNPACKED_BOUND, copier.get());
    const member_decoder_ptr viewer = make_member_decoder();
    viewer->copy_strings = copy;
    result.viewed = read_member_bytes(method, packed, NO_UNPACKED_BOUND, viewer.get());
    result.viewer_failure = member_failure(*viewer);
    return result;
}

void expect_same(const both_ways& copied, const both_ways& walked) {
    EXPECT_EQ(copied.copied.result, walked.copied.result);
    EXPECT_EQ(copied.copied.failure, walked.copied.failure);
    EXPECT_EQ(copied.copied.failure_value, walked.copied.failure_value);
    EXPECT_TRUE(copied.copied.bytes == walked.copied.bytes)
        << copied.copied.bytes.size() << " bytes against " << walked.copied.bytes.size();
    EXPECT_TRUE(copied.viewed == walked.viewed)
        << copied.viewed.size() << " bytes against " << walked.viewed.size();
    EXPECT_EQ(copied.viewer_failure, walked.viewer_failure);
}

TEST(lzw_strings, copied_strings_are_the_walked_ones_in_sound_cut_and_damaged_members) {
    std::mt19937 random(21);
    bytes noise(5000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    // Short periods: a string is asked for again just after it is written,
    // its place a few bytes before where the copy goes.
    bytes periods;
    for (unsigned period = 3; period <= 40; ++period)
        for (unsigned i = 0; i < period * 60; ++i)
            periods.push_back(static_cast<std::uint8_t>('a' + i % period));
    const std::vector<bytes> samples = {header_text(60000, 1), bytes(9000, 'q'), noise, periods};
    for (int method = 5; method <= 9; ++method) {
        for (const bytes& sample : samples) {
            const bytes packed = arc_encoder::pack(method, sample);
            const std::uint16_t crc = arc_encoder::crc16(sample);
            std::vector<bytes> variants = {
                packed,
                bytes(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 3))};
            for (int flip = 0; flip < 12; ++flip) {
                bytes damaged = packed;
                damaged[random() % damaged.size()] ^=
                    static_cast<std::uint8_t>(1u << (random() % 8));
                variants.push_back(damaged);
            }
            for (std::size_t v = 0; v < variants.size(); ++v) {
                SCOPED_TRACE(testing::Message() << "method " << method << " sample "
                                                << sample.size() << " variant " << v);
                const both_ways copied = unpack(method, variants[v], crc, true);
                expect_same(copied, unpack(method, variants[v], crc, false));
                if (v == 0) {
                    EXPECT_EQ(copied.copied.result, UNPACK_DONE);
                    EXPECT_TRUE(copied.copied.bytes == sample);
                }
            }
        }
    }
}

TEST(lzw_strings, strings_written_before_the_history_slid_are_given_again) {
    // Longer than the history, with tables that stay full (methods 5-7 never
    // clear theirs; the squashed one is written without clears): strings
    // made early are asked for after their bytes slid out.
    const bytes text = header_text(HISTORY_SIZE * 5 / 2, 2);
    const std::uint16_t crc = arc_encoder::crc16(text);
    for (int method = 5; method <= 9; ++method) {
        SCOPED_TRACE(testing::Message() << "method " << method);
        const bytes packed = method == 9 ? arc_encoder::pack(9, text, arc_encoder::NEVER_CLEAR)
                                         : arc_encoder::pack(method, text);
        const both_ways copied = unpack(method, packed, crc, true);
        EXPECT_EQ(copied.copied.result, UNPACK_DONE);
        EXPECT_TRUE(copied.copied.bytes == text);
        EXPECT_TRUE(copied.viewed == text);
        // Damaged past the first slide: the walk decides what comes out.
        bytes damaged = packed;
        damaged[packed.size() * 3 / 5] ^= 0x20;
        damaged[packed.size() * 4 / 5] ^= 0x01;
        expect_same(unpack(method, damaged, crc, true), unpack(method, damaged, crc, false));
    }
}

}  // namespace
