// Members unpacked from the input's buffered bytes in blocks against the same
// members unpacked byte by byte (tests/arc_strings_test.cpp holds copied LZW
// strings against walked ones): for every method, over sound, cut and damaged data
// followed by the next member's bytes, with input that arrives in fills of
// many sizes, the output, its writes, the result and the input consumed must
// be the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "arc/arc_internal.h"
#include "arc_encoder.h"
#include "squeeze/squeeze.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// A byte source over a span holding its bytes in fills of fill_size, as the
// copy streams do: its window is what is left of the current fill.
bytes data;
std::size_t fill_size = 1;
std::size_t position = 0;
std::size_t fill_end = 0;

int next_byte(void*) {
    if (position >= fill_end) {
        if (position >= data.size()) return -1;
        fill_end = std::min(position + fill_size, data.size());
    }
    return data[position++];
}

std::span<const std::uint8_t> ready(void*) {
    return std::span<const std::uint8_t>(data).subspan(position, fill_end - position);
}

void take(void*, std::size_t count) {
    position += count;
}

// Every write, as the output file would see them.
std::vector<bytes> writes;
bool record(void*, std::span<const std::uint8_t> written) {
    writes.emplace_back(written.begin(), written.end());
    return true;
}

struct unpacked {
    int result = 0;
    int failure = 0;
    std::vector<bytes> writes;
    std::size_t consumed = 0;
    std::uint32_t remaining = 0;
    bool operator==(const unpacked&) const = default;
};

unpacked unpack(int method, const bytes& member, std::size_t packed_size, std::uint16_t crc,
                std::size_t fill, std::size_t area_size, bool in_blocks,
                std::uint32_t unpacked_size = NO_UNPACKED_BOUND) {
    data = member;
    fill_size = fill;
    position = fill_end = 0;
    writes.clear();
    std::vector<std::uint8_t> area(area_size);
    member_output out{area.data(), area.size(), record};
    unpacked u;
    const member_decoder_ptr decoder = make_member_decoder();
    sq_header header;
    start_member(*decoder, method, byte_source{next_byte}, static_cast<std::uint32_t>(packed_size),
                 header, in_blocks ? byte_window{ready, take} : byte_window{});
    u.result = unpack_member(*decoder, crc, unpacked_size, out);
    u.failure = member_failure(*decoder);
    u.writes = writes;
    u.consumed = position;
    u.remaining = packed_left(*decoder);
    return u;
}

std::vector<bytes> samples_of_every_kind(std::mt19937& random) {
    std::vector<bytes> samples;
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "struct entry_" + std::to_string(i) + " {\n\tint    x;\n};\n";
    samples.emplace_back(text.begin(), text.end());
    bytes runs;
    for (int i = 0; i < 150; ++i)
        runs.insert(runs.end(), random() % 300 + 1,
                    static_cast<std::uint8_t>(random() % 3 == 0 ? 0x90 : random() % 4));
    samples.push_back(runs);
    bytes noise(3000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    samples.push_back(noise);
    return samples;
}

bytes packed_form(int method, const bytes& sample) {
    return method == 4 ? sq_squeeze_bytes(sample, "", true) : arc_encoder::pack(method, sample);
}

bytes joined(const std::vector<bytes>& parts) {
    bytes all;
    for (const bytes& w : parts) all.insert(all.end(), w.begin(), w.end());
    return all;
}

const bytes next_member = {0x1A, 0x02, 'N', 'E', 'X', 'T', 0x90, 0x00, 0x90};

TEST(arc_blocks, members_unpack_in_blocks_as_byte_by_byte) {
    std::mt19937 random(11);
    const std::vector<bytes> samples = samples_of_every_kind(random);
    int compared = 0;
    for (int method = 1; method <= 9; ++method) {
        for (const bytes& sample : samples) {
            const bytes packed = packed_form(method, sample);
            const std::uint16_t crc = arc_encoder::crc16(sample);
            std::vector<bytes> variants = {
                packed,
                bytes(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2))};
            for (int flip = 0; flip < 4; ++flip) {
                bytes damaged = packed;
                damaged[random() % damaged.size()] ^=
                    static_cast<std::uint8_t>(1u << (random() % 8));
                variants.push_back(damaged);
            }
            for (const bytes& variant : variants) {
                bytes member = variant;
                member.insert(member.end(), next_member.begin(), next_member.end());
                const unpacked expected =
                    unpack(method, member, variant.size(), crc, 1 << 20, 256, false);
                for (const std::size_t fill :
                     {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{1} << 20}) {
                    for (const std::size_t area : {std::size_t{7}, std::size_t{256}}) {
                        SCOPED_TRACE(testing::Message()
                                     << "method " << method << " size " << variant.size()
                                     << " fill " << fill << " area " << area);
                        const unpacked bytes_wise =
                            unpack(method, member, variant.size(), crc, fill, area, false);
                        const unpacked blocks =
                            unpack(method, member, variant.size(), crc, fill, area, true);
                        ASSERT_EQ(blocks, bytes_wise);
                        // The output is the same whatever the area's size.
                        bytes joined_expected, joined;
                        for (const bytes& w : expected.writes)
                            joined_expected.insert(joined_expected.end(), w.begin(), w.end());
                        for (const bytes& w : blocks.writes)
                            joined.insert(joined.end(), w.begin(), w.end());
                        if (expected.result != UNPACK_ABANDONED) {
                            ASSERT_EQ(joined, joined_expected);
                        }
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 1000);
}

// A member ends at its end or at either of its sizes, whichever comes first,
// the same in blocks as byte by byte: its packed bytes stopped short of its
// end (as arc's squeezed members are, with the rest of the stream after them)
// and its unpacked size short of its bytes, each with the next member after
// it. The bytes stop exactly at the unpacked size, and a member stopped there
// by its size passes its CRC when its bytes so far are right.
TEST(arc_blocks, members_end_at_either_size_in_blocks_as_byte_by_byte) {
    std::mt19937 random(12);
    const std::vector<bytes> samples = samples_of_every_kind(random);
    for (int method = 1; method <= 9; ++method) {
        for (const bytes& sample : samples) {
            const bytes packed = packed_form(method, sample);
            bytes member = packed;
            member.insert(member.end(), next_member.begin(), next_member.end());
            struct bound {
                std::size_t packed_size;
                std::size_t unpacked_size;
            };
            const std::vector<bound> bounds = {
                {packed.size(), sample.size()},
                {packed.size(), sample.size() - 1},
                {packed.size(), sample.size() / 2},
                {packed.size(), 1},
                {packed.size(), 0},
                {packed.size() - 1, sample.size()},
                {packed.size() - 2, sample.size()},
                {packed.size() / 2, sample.size()},
            };
            for (const bound& b : bounds) {
                const bytes wanted(sample.begin(),
                                   sample.begin() + static_cast<long>(b.unpacked_size));
                const std::uint16_t crc = arc_encoder::crc16(wanted);
                const auto size = static_cast<std::uint32_t>(b.unpacked_size);
                // What the packed bytes alone give, with nothing after them.
                const bytes alone(packed.begin(),
                                  packed.begin() + static_cast<long>(b.packed_size));
                const bytes from_alone = joined(
                    unpack(method, alone, b.packed_size, crc, 1 << 20, 256, false, size).writes);
                for (const std::size_t fill :
                     {std::size_t{1}, std::size_t{64}, std::size_t{1} << 20}) {
                    for (const std::size_t area : {std::size_t{7}, std::size_t{256}}) {
                        SCOPED_TRACE(testing::Message()
                                     << "method " << method << " sample " << sample.size()
                                     << " packed " << b.packed_size << " of " << packed.size()
                                     << " unpacked " << b.unpacked_size << " fill " << fill
                                     << " area " << area);
                        const unpacked bytes_wise =
                            unpack(method, member, b.packed_size, crc, fill, area, false, size);
                        const unpacked blocks =
                            unpack(method, member, b.packed_size, crc, fill, area, true, size);
                        ASSERT_EQ(blocks.result, bytes_wise.result);
                        ASSERT_EQ(blocks.failure, bytes_wise.failure);
                        ASSERT_EQ(blocks.writes, bytes_wise.writes);
                        ASSERT_LE(blocks.consumed, b.packed_size);
                        const bytes got = joined(blocks.writes);
                        ASSERT_EQ(got, from_alone) << "read past the packed size";
                        if (b.packed_size == packed.size()) {
                            ASSERT_EQ(got, wanted);
                            ASSERT_EQ(blocks.result, UNPACK_DONE);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
