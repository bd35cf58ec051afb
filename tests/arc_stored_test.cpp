// Stored members (methods 1 and 2) read straight into the output area, as
// the copy command reads them from the archive, against the same members
// taken through the input's window: sound, cut, damaged and refused by a
// write, bounded by either size, followed by the next member's bytes, the
// output, its writes, the result and the input consumed must be the same.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arc/arc.h"
#include "arc_encoder.h"
#include "squeeze/squeeze.h"

namespace {

using bytes = std::vector<std::uint8_t>;

const bytes next_member = {0x1A, 0x02, 'N', 'E', 'X', 'T', 0x90, 0x00, 0x90};

// Every write as the output file sees it; the one numbered fail_at (from 0) fails.
struct recorder {
    std::vector<bytes> writes;
    std::size_t fail_at = SIZE_MAX;
};
bool record(void* context, std::span<const std::uint8_t> written) {
    auto& r = *static_cast<recorder*>(context);
    if (r.writes.size() == r.fail_at) return false;
    r.writes.emplace_back(written.begin(), written.end());
    return true;
}

// The archive's bytes read in whole blocks from where the input stands.
std::size_t fill_from(void* context, std::span<std::uint8_t> out) {
    auto& memory = *static_cast<memory_source*>(context);
    const std::span<const std::uint8_t> ready = memory.ready();
    const std::size_t count = std::min(ready.size(), out.size());
    if (count > 0) std::memcpy(out.data(), ready.data(), count);
    memory.take(count);
    return count;
}

bytes joined(const bytes& first, const std::vector<bytes>& rest) {
    bytes all = first;
    for (const bytes& piece : rest) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

struct unpacked {
    int result = 0;
    std::vector<bytes> writes;
    std::size_t consumed = 0;
    std::uint32_t remaining = 0;
    bool operator==(const unpacked&) const = default;
};

struct stored_case {
    const char* what;
    int method;
    std::size_t size;         // the member's bytes
    std::size_t packed_size;  // as its header says
    std::uint32_t unpacked_size;
    std::size_t archive_bytes;  // of the member's data in the archive, the rest cut off
    bool crc_right;
    std::size_t area;
    std::size_t failing_write;
};

// How the member reaches the output: through the input's window, read
// straight into the area, or moved by the output itself up to a limit (the
// host copying it, stopped there as by a failure) and the rest read straight.
enum class way { window, straight, moved };

// The output's own move: the bytes from where the memory stands into moved,
// at most move_limit of them, shown to seen in pieces of 100.
bytes moved;
std::size_t move_limit = 0;
memory_source* move_memory = nullptr;
std::size_t move_from(void*, std::size_t count, member_bytes_seen seen, void* seen_context) {
    memory_source& memory = *move_memory;
    const std::span<const std::uint8_t> ready = memory.ready();
    const std::size_t n = std::min({count, move_limit, ready.size()});
    for (std::size_t at = 0; at < n; at += 100)
        seen(seen_context, ready.subspan(at, std::min<std::size_t>(100, n - at)));
    moved.insert(moved.end(), ready.begin(), ready.begin() + static_cast<long>(n));
    memory.take(n);
    return n;
}

unpacked unpack(const stored_case& c, way how = way::window) {
    bytes archive(c.size);
    for (std::size_t i = 0; i < archive.size(); ++i)
        archive[i] = static_cast<std::uint8_t>(i * 13 + i / 251);
    const std::size_t counted = std::min({c.size, c.packed_size, std::size_t{c.unpacked_size}});
    std::uint16_t crc = arc_encoder::crc16(bytes(archive.begin(), archive.begin() + counted));
    if (!c.crc_right) crc ^= 0x0101;
    archive.resize(std::min(archive.size(), c.archive_bytes));
    archive.insert(archive.end(), next_member.begin(), next_member.end());
    memory_source memory{archive};
    recorder r;
    r.fail_at = c.failing_write;
    std::vector<std::uint8_t> area(c.area);
    member_output out{area.data(), area.size(), record, &r};
    moved.clear();
    if (how == way::moved) out.move = move_from;
    move_memory = &memory;
    const member_decoder_ptr decoder = make_member_decoder();
    sq_header header;
    start_member(*decoder, c.method, memory.source(), static_cast<std::uint32_t>(c.packed_size),
                 header, memory.window());
    unpacked u;
    u.result =
        unpack_member(*decoder, crc, c.unpacked_size, out,
                      how != way::window ? block_source{fill_from, &memory} : block_source{});
    u.writes = r.writes;
    u.consumed = memory.position;
    // Past the archive's end the window's reading counts one byte more taken
    // than there was; what is left of a cut member is of no further use.
    u.remaining = c.archive_bytes >= c.size ? packed_left(*decoder) : 0;
    return u;
}

}  // namespace

TEST(stored_members, read_straight_into_the_area_as_through_the_window) {
    const std::size_t never = SIZE_MAX;
    const stored_case cases[] = {
        {"whole areas, and the last write empty", 2, 1024, 1024, 1024, 1 << 20, true, 256, never},
        {"a part-filled last area", 2, 1000, 1000, 1000, 1 << 20, true, 256, never},
        {"an empty member", 2, 0, 0, 0, 1 << 20, true, 256, never},
        {"method 1, its size its packed size", 1, 777, 777, 777, 1 << 20, true, 100, never},
        {"a wrong CRC", 2, 1000, 1000, 1000, 1 << 20, false, 256, never},
        {"an unpacked size short of the bytes", 2, 1000, 1000, 700, 1 << 20, true, 256, never},
        {"an unpacked size past them", 2, 1000, 1000, 1300, 1 << 20, false, 256, never},
        {"a packed size short of the bytes", 2, 1000, 600, 1000, 1 << 20, false, 256, never},
        {"an archive cut inside the member", 2, 1000, 1000, 1000, 555, false, 256, never},
        {"an archive cut at an area's end", 2, 1000, 1000, 1000, 512, false, 256, never},
        {"the first write refused", 2, 1000, 1000, 1000, 1 << 20, true, 256, 0},
        {"a later write refused", 2, 1000, 1000, 1000, 1 << 20, true, 256, 2},
        {"the last, empty, write refused", 2, 512, 512, 512, 1 << 20, true, 256, 2},
        {"an area of one byte", 2, 40, 40, 40, 1 << 20, true, 1, never},
        {"an unbounded size", 2, 300, 300, NO_UNPACKED_BOUND, 1 << 20, true, 256, never},
    };
    for (const stored_case& c : cases) {
        SCOPED_TRACE(c.what);
        const unpacked through_window = unpack(c);
        EXPECT_EQ(unpack(c, way::straight), through_window);
        EXPECT_EQ(through_window.result, c.failing_write != never ? UNPACK_WRITE_FAILED
                                         : c.crc_right            ? UNPACK_DONE
                                                                  : UNPACK_CRC_FAILED);
    }
}

TEST(stored_members, moved_by_the_output_whole_or_in_part_as_through_the_window) {
    // The bytes moved and those written after them are the member's bytes;
    // a write refused after a move stopped short fails the member as before.
    const std::size_t never = SIZE_MAX;
    const stored_case cases[] = {
        {"whole areas", 2, 1024, 1024, 1024, 1 << 20, true, 256, never},
        {"a part-filled area", 2, 1000, 1000, 1000, 1 << 20, true, 256, never},
        {"an empty member", 2, 0, 0, 0, 1 << 20, true, 256, never},
        {"method 1", 1, 777, 777, 777, 1 << 20, true, 100, never},
        {"a wrong CRC", 2, 1000, 1000, 1000, 1 << 20, false, 256, never},
        {"an unpacked size short of the bytes", 2, 1000, 1000, 700, 1 << 20, true, 256, never},
        {"an unpacked size past them", 2, 1000, 1000, 1300, 1 << 20, false, 256, never},
        {"a packed size short of the bytes", 2, 1000, 600, 1000, 1 << 20, false, 256, never},
        {"an archive cut inside the member", 2, 1000, 1000, 1000, 555, false, 256, never},
        {"a write refused", 2, 1000, 1000, 1000, 1 << 20, true, 256, 0},
    };
    for (const stored_case& c : cases) {
        const unpacked through_window = unpack(c);
        for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{300}, never}) {
            SCOPED_TRACE(testing::Message() << c.what << ", moved up to " << limit);
            move_limit = limit;
            const unpacked u = unpack(c, way::moved);
            const bytes moved_then_written = joined(moved, u.writes);
            if (c.failing_write != never) {
                EXPECT_EQ(u.result, UNPACK_WRITE_FAILED);
                continue;
            }
            EXPECT_EQ(u.result, through_window.result);
            EXPECT_EQ(moved_then_written, joined({}, through_window.writes));
            EXPECT_EQ(u.consumed, through_window.consumed);
            EXPECT_EQ(u.remaining, through_window.remaining);
        }
    }
}

TEST(stored_members, other_methods_ignore_the_block_input) {
    const std::string text = "a text that packs: aaaaaaaaaaaaaaaaaaaaaaaa, and more text";
    const bytes sample(text.begin(), text.end());
    for (const int method : {3, 4, 8, 9}) {
        SCOPED_TRACE(method);
        bytes archive =
            method == 4 ? sq_squeeze_bytes(sample, "", true) : arc_encoder::pack(method, sample);
        const auto packed_size = static_cast<std::uint32_t>(archive.size());
        archive.insert(archive.end(), next_member.begin(), next_member.end());
        std::vector<bytes> written[2];
        for (const bool straight : {false, true}) {
            memory_source memory{archive};
            recorder r;
            std::vector<std::uint8_t> area(16);
            member_output out{area.data(), area.size(), record, &r};
            const member_decoder_ptr decoder = make_member_decoder();
            sq_header header;
            start_member(*decoder, method, memory.source(), packed_size, header, memory.window());
            EXPECT_EQ(unpack_member(*decoder, arc_encoder::crc16(sample),
                                    static_cast<std::uint32_t>(sample.size()), out,
                                    straight ? block_source{fill_from, &memory} : block_source{}),
                      UNPACK_DONE);
            written[straight] = r.writes;
        }
        EXPECT_EQ(written[1], written[0]);
    }
}
