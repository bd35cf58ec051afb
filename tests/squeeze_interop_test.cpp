// Squeezed data and the independent ARC tools: files squeezed by us, wrapped
// as method-4 members of an ARC archive, are extracted byte for byte by arc and
// nomarch, and arc's own squeezed members are what we squeeze cut short: the
// stream decoder reads on past the cut without harm, the archive reader stops
// at their sizes and gives them exactly. The checks run live when the tools
// are installed; the archives committed in tests/fixtures/sq (made by
// make_fixtures.sh through the live checks) are checked everywhere.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "arc/arc.h"
#include "arc_encoder.h"
#include "fixtures/sq/arc_made_inputs.h"
#include "squeeze/squeeze.h"
#include "support/pty_session.h"
#include "support/run_command.h"

namespace {

using arc_encoder::bytes;

constexpr int SQUEEZED = 4;  // the member method of squeezed data

const std::string FIXTURES = std::string(AMBL_SOURCE_DIR) + "/tests/fixtures/sq";

struct sample {
    std::string name;
    bytes data;
    bool committed = false;  // one of the members of the committed ours.arc
};

// Raw mt19937 words, which the standard fixes, so the data are the same everywhere.
bytes noise(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

using arc_made::drawn_from;

bytes text(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += "Line " + std::to_string(i) + " of a text to squeeze.\r\n";
    return bytes(s.begin(), s.end());
}

bytes runs() {
    bytes out;
    // Runs of 2, 3, 255, 256 and 300 among others, of 90h too.
    const int lengths[] = {1, 2, 3, 4, 254, 255, 256, 300, 17, 2, 90, 3};
    for (int i = 0; i < 36; ++i) {
        const int value = i % 3 == 0 ? 0x90 : 'A' + i;
        out.insert(out.end(), static_cast<std::size_t>(lengths[i % 12]),
                   static_cast<std::uint8_t>(value));
    }
    return out;
}

bytes all_values() {
    bytes out;
    for (int v = 0; v < 256; ++v) out.push_back(static_cast<std::uint8_t>(v));
    for (int v = 0; v < 256; ++v)
        out.insert(out.end(), static_cast<std::size_t>(v % 5 + 1), static_cast<std::uint8_t>(v));
    return out;
}

// Fibonacci counts of 20 symbols: a tree too deep for 16 bits until scaled.
bytes deep() {
    bytes out;
    unsigned a = 1;
    unsigned b = 1;
    for (int symbol = 0; symbol < 20; ++symbol) {
        for (unsigned k = 0; k < a; ++k) {
            out.push_back(static_cast<std::uint8_t>(symbol));
            out.push_back(static_cast<std::uint8_t>(200 + symbol % 2));
        }
        const unsigned next = a + b;
        a = b;
        b = next;
    }
    return out;
}

// Counts that double from symbol to symbol: the end symbol's code is 15 ones.
bytes all_ones_end() {
    bytes out;
    bytes others;
    for (int symbol = 0; symbol < 14; ++symbol)
        others.insert(others.end(), static_cast<std::size_t>(1) << symbol,
                      static_cast<std::uint8_t>(symbol * 10 + 1));
    for (std::size_t k = 0; k < (1u << 14); ++k) {
        out.push_back(140);
        if (k < others.size()) out.push_back(others[k]);
    }
    return out;
}

// Two literals alternating 70,000 times: both counts stop at 65,535.
bytes saturated() {
    bytes out;
    for (int i = 0; i < 70000; ++i) {
        out.push_back('a');
        out.push_back('b');
    }
    return out;
}

std::vector<sample> varied_samples() {
    return {
        {"TEXT.TXT", text(300), true},
        {"RUNS.BIN", runs(), true},
        {"VALUES.BIN", all_values(), true},
        {"ONE.TXT", {'x'}, true},
        {"MARK.BIN", {0x90}, true},
        {"PAIR.TXT", {'a', 'a'}, true},
        {"SKEW.BIN", drawn_from("eeeeeeeettttaaoinshrdlu\x90", 4000, 3), true},
        {"NOISE.BIN", noise(3000, 1)},                   // grows, and must still come back
        {"HALF.BIN", drawn_from("abcdefgh", 32760, 4)},  // about half of a full copy buffer
        {"DEEP.BIN", deep()},
        {"ONES.BIN", all_ones_end()},
        {"SATUR.BIN", saturated()},
        {"ZEROS.BIN", bytes(70000, 0)},
    };
}

// Files whose byte counts favour squeezing over arc's other methods.
std::vector<sample> arc_inputs() {
    std::vector<sample> inputs;
    for (const arc_made::input& f : arc_made::inputs()) inputs.push_back({f.name, f.data});
    return inputs;
}

// A file squeezed by us, with the magic, checksum and name cut off: the data
// of a method-4 member.
bytes member_data(const sample& s) {
    const bytes file = sq_squeeze_bytes(s.data, s.name.c_str());
    return bytes(file.begin() + static_cast<long>(4 + s.name.size() + 1), file.end());
}

bytes our_archive(const std::vector<sample>& samples, bool committed_only) {
    std::vector<arc_encoder::member> members;
    for (const sample& s : samples) {
        if (committed_only && !s.committed) continue;
        members.push_back({s.name, SQUEEZED, member_data(s),
                           static_cast<std::uint32_t>(s.data.size()), arc_encoder::crc16(s.data)});
    }
    return arc_encoder::archive(members);
}

// A member read back from an archive, with where its data begin.
struct stored_member {
    std::string name;
    int method = 0;
    std::uint16_t crc = 0;
    std::uint32_t size = 0;  // unpacked
    bytes data;              // as stored
    std::size_t offset = 0;
};

std::uint32_t get(const bytes& in, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
    return value;
}

// The members of an archive of 29-byte headers (what arc writes), up to its end mark.
std::vector<stored_member> members_of(const bytes& archive) {
    constexpr std::size_t HEADER_SIZE = 29;  // marker, method, name[13], sizes, date, time, CRC
    std::vector<stored_member> found;
    std::size_t at = 0;
    while (at + HEADER_SIZE <= archive.size() && archive[at] == 0x1A && archive[at + 1] != 0) {
        stored_member m;
        m.method = archive[at + 1];
        const char* name = reinterpret_cast<const char*>(&archive[at + 2]);
        m.name = std::string(name, strnlen(name, 12));
        const std::uint32_t packed = get(archive, at + 15, 4);
        m.crc = static_cast<std::uint16_t>(get(archive, at + 23, 2));
        m.size = get(archive, at + 25, 4);
        m.offset = at + HEADER_SIZE;
        if (m.offset + packed > archive.size()) break;
        m.data.assign(archive.begin() + static_cast<long>(m.offset),
                      archive.begin() + static_cast<long>(m.offset + packed));
        at = m.offset + packed;
        found.push_back(std::move(m));
    }
    return found;
}

bytes read_bytes(const std::string& path) {
    const std::string content = read_file(path);
    return bytes(content.begin(), content.end());
}

void write_bytes(const std::string& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

bool have_tools() {
    return have_program("arc") && have_program("nomarch");
}

// Where make_fixtures.sh has the live checks leave their archives, or "".
std::string fixture_output() {
    const char* dir = std::getenv("AMBL_SQ_FIXTURES");
    return dir != nullptr ? dir : "";
}

// Extracts archive into a directory of its own with arc ("x") or nomarch
// (names kept upper case) and checks every sample's bytes there.
void expect_extracted(const std::string& archive, const std::vector<sample>& samples,
                      const std::string& tool) {
    SCOPED_TRACE(tool);
    temp_dir out;
    const std::vector<std::string> argv = tool == "arc"
                                              ? std::vector<std::string>{"arc", "x", archive}
                                              : std::vector<std::string>{"nomarch", "-U", archive};
    command_options options;
    options.cwd = out.path();
    const command_result result = run_command(argv, options);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    for (const sample& s : samples) {
        EXPECT_TRUE(read_bytes(out.path() + "/" + s.name) == s.data) << s.name << " differs";
    }
}

// An arc-made squeezed member of original. Its bit stream is ours cut short,
// so a stream read without the member's sizes goes on into the bytes after
// it; the program, bounded by the sizes, extracts and shows it exactly.
void check_arc_member(const bytes& archive, const stored_member& m, const sample& original) {
    SCOPED_TRACE(m.name);
    ASSERT_EQ(m.size, original.data.size());
    // arc builds the same tree and codes as we do, but leaves off the last one
    // or two bytes of the bit stream.
    const bytes ours = member_data(original);
    ASSERT_LE(m.data.size(), ours.size());
    EXPECT_LE(ours.size() - m.data.size(), 2u);
    EXPECT_TRUE(std::equal(m.data.begin(), m.data.end(), ours.begin()));
    // Read on past the cut: whatever comes out, the CRC tells whether it is right.
    const auto read =
        sq_unsqueeze_bytes(std::span<const std::uint8_t>(archive).subspan(m.offset), true);
    ASSERT_EQ(read.header_result, SQ_HEADER_OK);
    EXPECT_EQ(arc_encoder::crc16(read.bytes) == m.crc, read.bytes == original.data);
    // As the copy command and the viewer read it from the archive.
    const archive_listing listing = read_archive_bytes(archive);
    const auto member =
        std::find_if(listing.members.begin(), listing.members.end(),
                     [&](const archive_member& a) { return a.data_offset == m.offset; });
    ASSERT_NE(member, listing.members.end());
    const unpacked_member copied = unpack_archive_member(archive, *member);
    EXPECT_EQ(copied.result, UNPACK_DONE);
    EXPECT_TRUE(copied.bytes == original.data) << copied.bytes.size() << " bytes";
    EXPECT_TRUE(read_archive_member(archive, *member) == original.data);
}

TEST(squeeze_interop, arc_and_nomarch_extract_our_members_byte_for_byte) {
    if (!have_tools()) GTEST_SKIP() << "arc or nomarch is not installed: live interop not checked";
    const std::vector<sample> samples = varied_samples();
    // Stream ends on both byte parities: a missing second byte of the last pair matters.
    bool odd = false;
    bool even = false;
    for (const sample& s : samples) (member_data(s).size() % 2 == 1 ? odd : even) = true;
    EXPECT_TRUE(odd && even);
    temp_dir dir;
    const std::string archive = dir.path() + "/OURS.ARC";
    write_bytes(archive, our_archive(samples, false));
    expect_extracted(archive, samples, "arc");
    expect_extracted(archive, samples, "nomarch");
    if (const std::string out = fixture_output(); !out.empty() && !HasFailure()) {
        write_bytes(out + "/ours.arc", our_archive(samples, true));
    }
}

TEST(squeeze_interop, arc_squeezes_as_we_do_and_its_cut_members_are_read_safely) {
    if (!have_tools()) GTEST_SKIP() << "arc or nomarch is not installed: live interop not checked";
    const std::vector<sample> inputs = arc_inputs();
    temp_dir dir;
    std::vector<std::string> argv = {"arc", "a", "MADE.ARC"};
    for (const sample& s : inputs) {
        const std::string path = dir.path() + "/" + s.name;
        write_bytes(path, s.data);
        const utimbuf stamp = {1715949296, 1715949296};  // 17 May 2024 12:34:56 UTC
        ::utime(path.c_str(), &stamp);
        argv.push_back(s.name);
    }
    command_options options;
    options.cwd = dir.path();
    const command_result made = run_command(argv, options);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const bytes archive = read_bytes(dir.path() + "/MADE.ARC");
    // nomarch restores them all, which makes them fit to keep.
    expect_extracted(dir.path() + "/MADE.ARC", inputs, "nomarch");
    int squeezed = 0;
    for (const stored_member& m : members_of(archive)) {
        if (m.method != SQUEEZED) continue;
        ++squeezed;
        const auto input = std::find_if(inputs.begin(), inputs.end(),
                                        [&](const sample& s) { return s.name == m.name; });
        ASSERT_NE(input, inputs.end()) << m.name;
        check_arc_member(archive, m, *input);
    }
    EXPECT_GE(squeezed, 4) << made.out;
    if (const std::string out = fixture_output(); !out.empty() && !HasFailure()) {
        write_bytes(out + "/arc_made.arc", archive);
    }
}

TEST(squeeze_interop, committed_archives_still_hold) {
    // ours.arc was extracted byte for byte by arc and nomarch when it was made:
    // we must still squeeze its files to exactly those bytes.
    const bytes ours = read_bytes(FIXTURES + "/ours.arc");
    ASSERT_FALSE(ours.empty()) << "missing " << FIXTURES << "/ours.arc";
    EXPECT_TRUE(ours == our_archive(varied_samples(), true));
    // arc_made.arc holds arc's own squeezed members of arc_inputs().
    const bytes made = read_bytes(FIXTURES + "/arc_made.arc");
    ASSERT_FALSE(made.empty()) << "missing " << FIXTURES << "/arc_made.arc";
    const std::vector<sample> inputs = arc_inputs();
    int squeezed = 0;
    for (const stored_member& m : members_of(made)) {
        const auto input = std::find_if(inputs.begin(), inputs.end(),
                                        [&](const sample& s) { return s.name == m.name; });
        ASSERT_NE(input, inputs.end()) << m.name;
        EXPECT_EQ(m.crc, arc_encoder::crc16(input->data)) << m.name;
        if (m.method != SQUEEZED) continue;
        ++squeezed;
        check_arc_member(made, m, *input);
    }
    EXPECT_GE(squeezed, 4);
}

}  // namespace
