// The run-length layer of methods 3 and 6-8 against the rule taken a byte at
// a time: streams with markers at every place in a word of eight, pairs of
// 90h 0, runs after runs and a marker left at the end, through output areas
// of many sizes, straight (method 3) and over decoded strings (6 and 8).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "arc/arc_internal.h"
#include "arc_encoder.h"

namespace {

using arc_encoder::bytes;

// The rule: a byte other than the marker stands for itself and is
// remembered; the marker and 0 are the marker; the marker and n give the
// remembered byte n times in all; a marker without its count is dropped.
bytes expanded(const bytes& packed) {
    bytes out;
    std::uint8_t remembered = 0;
    for (std::size_t i = 0; i < packed.size(); ++i) {
        if (packed[i] != RLE_MARK) {
            out.push_back(packed[i]);
            remembered = packed[i];
        } else if (i + 1 < packed.size()) {
            const std::uint8_t n = packed[++i];
            if (n == 0) out.push_back(RLE_MARK);
            for (unsigned k = 1; k < n; ++k) out.push_back(remembered);
        }
    }
    return out;
}

// Plain stretches of every length from 0 to 20 between markers.
bytes run_stream(unsigned seed, std::size_t size) {
    std::mt19937 random(seed);
    bytes packed;
    while (packed.size() < size) {
        const auto plain = static_cast<unsigned>(random() % 21);
        for (unsigned i = 0; i < plain; ++i)
            packed.push_back(static_cast<std::uint8_t>('a' + random() % 26));
        packed.push_back(RLE_MARK);
        packed.push_back(static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random() % 40));
    }
    if (seed % 2 == 1) packed.push_back(RLE_MARK);  // left without its count
    return packed;
}

bool keep_all(void* context, std::span<const std::uint8_t> bytes_written) {
    auto& to = *static_cast<bytes*>(context);
    to.insert(to.end(), bytes_written.begin(), bytes_written.end());
    return true;
}

// The member unpacked as the copy command does, through an area of area_size.
bytes unpack_through(int method, const bytes& packed, std::size_t area_size) {
    bytes got;
    std::vector<std::uint8_t> area(area_size);
    member_output out{area.data(), area.size(), keep_all, &got};
    const member_decoder_ptr decoder = make_member_decoder();
    memory_source memory{packed};
    sq_header header;
    start_member(*decoder, method, memory.source(), static_cast<std::uint32_t>(packed.size()),
                 header, memory.window());
    unpack_member(*decoder, 0, NO_UNPACKED_BOUND, out);
    return got;
}

TEST(arc_runs, the_layer_gives_what_the_rule_gives_through_any_area) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const bytes stream = run_stream(seed, 3000);
        const bytes expected = expanded(stream);
        bytes crunched = arc_encoder::crunch_encode(stream, false);
        bytes lzw{12};
        const bytes codes = arc_encoder::lzw_encode(stream, 12);
        lzw.insert(lzw.end(), codes.begin(), codes.end());
        struct method_case {
            int method;
            const bytes& packed;
        };
        for (const method_case& m :
             {method_case{3, stream}, method_case{6, crunched}, method_case{8, lzw}}) {
            for (const std::size_t area : {1, 5, 7, 8, 9, 15, 16, 17, 64, 4096}) {
                SCOPED_TRACE(testing::Message()
                             << "seed " << seed << " method " << m.method << " area " << area);
                EXPECT_TRUE(unpack_through(m.method, m.packed, area) == expected);
            }
            EXPECT_TRUE(read_member_bytes(m.method, m.packed) == expected);
        }
    }
}

}  // namespace
