// The CRC-16 over the long runs a copy checks, folded 256 bytes a step where
// the processor multiplies four lanes at once: every length around its steps
// and the smaller folds it ends with, at every alignment, after a register
// that is not zero, and fed in the pieces the copy's areas give.
#include <gtest/gtest.h>

#include <random>

#include "arc/arc_internal.h"
#include "arc_encoder.h"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes random_bytes(std::size_t size) {
    std::mt19937 random(9);
    bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    return data;
}

}  // namespace

TEST(arc_crc_wide, long_runs_match_the_bitwise_register) {
    const bytes data = random_bytes(70000);
    for (const std::size_t head : {0, 1, 5, 63}) {
        for (const std::size_t length : {1023, 1024, 1025, 1039, 1040, 1087, 1088, 1279, 1280, 1281,
                                         1535, 1791, 2047, 4096, 32760, 61440, 65520, 69000}) {
            SCOPED_TRACE(testing::Message() << "head " << head << " length " << length);
            const auto whole = std::span(data).first(head + length);
            const std::uint16_t check_word =
                crc16_update(crc16_update(0, whole.first(head)), whole.subspan(head));
            EXPECT_EQ(check_word, arc_encoder::crc16(bytes(whole.begin(), whole.end())));
        }
    }
}

TEST(arc_crc_wide, a_run_fed_in_areas_gives_the_whole_runs_register) {
    const bytes data = random_bytes(300001);
    const std::uint16_t whole = arc_encoder::crc16(data);
    for (const std::size_t area : {std::size_t{28672}, std::size_t{32760}, std::size_t{61440}}) {
        SCOPED_TRACE(area);
        std::uint16_t check_word = 0;
        for (std::size_t at = 0; at < data.size(); at += area)
            check_word = crc16_update(
                check_word, std::span(data).subspan(at, std::min(area, data.size() - at)));
        EXPECT_EQ(check_word, whole);
    }
}
