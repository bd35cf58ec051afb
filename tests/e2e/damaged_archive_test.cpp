// Damaged archives, exhaustively: a small archive of each method cut at every
// byte and with every byte corrupted in five ways, read as a zoom reads it and
// each member listed unpacked as the copy command and the viewer unpack it.
// Nothing crashes or overruns (the test build runs under ASan and UBSan); each
// member either comes out right or fails its CRC, or its decoder refuses it
// (message 21 or 7); the list ends, or stops at message 13 or 14. Then a
// sample of them zoomed into and extracted by the program itself, which goes
// on browsing after each.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "arc/arc.h"
#include "arc_encoder.h"
#include "squeeze/squeeze.h"
#include "support/e2e_support.h"

namespace {

using arc_encoder::bytes;

// Words with runs, so that the run-length layer and the LZW strings both work.
bytes sample() {
    bytes data;
    const std::string text = "the archive holds this text and this text again; ";
    for (int i = 0; i < 3; ++i) data.insert(data.end(), text.begin(), text.end());
    data.insert(data.end(), 12, 'x');
    data.push_back(0x90);
    data.insert(data.end(), 5, 0x90);
    for (int i = 0; i < 40; ++i) data.push_back(static_cast<std::uint8_t>(i * 7));
    return data;
}

arc_encoder::member member_of(int method, const std::string& name, const bytes& data) {
    if (method != 4) return arc_encoder::make_member(name, method, data);
    // The squeezed method: the codec's own member form, without the file header.
    const std::vector<std::uint8_t> packed = sq_squeeze_bytes(data, "", true);
    return arc_encoder::member{name, 4, packed, static_cast<std::uint32_t>(data.size()),
                               arc_encoder::crc16(data)};
}

struct tally {
    int cases = 0;
    int right = 0;       // every member listed came out as it was stored
    int crc_failed = 0;  // some member failed its CRC (message 11)
    int refused = 0;     // a decoder gave up (message 21 or 7)
    int not_archive = 0;
    int unknown_method = 0;
};

// Reads damaged as a zoom does and checks every member it lists.
void check(const bytes& damaged, const std::vector<bytes>& originals, tally& t,
           const std::string& what) {
    ++t.cases;
    const std::span<const std::uint8_t> input(damaged);
    const archive_listing listing = read_archive_bytes(input);
    ASSERT_LE(listing.members.size(), static_cast<std::size_t>(MAX_MEMBERS)) << what;
    if (listing.stop == HEADER_NOT_ARCHIVE && listing.members.empty()) ++t.not_archive;
    if (listing.stop == HEADER_UNKNOWN_METHOD) ++t.unknown_method;
    bool crc_failed = false;
    bool refused = false;
    for (std::size_t i = 0; i < listing.members.size(); ++i) {
        const archive_member& m = listing.members[i];
        ASSERT_GE(m.header.method, 1) << what;
        ASSERT_LE(m.header.method, MAX_METHOD) << what;
        // As the program reads it: bounded by the header's sizes and the archive.
        const unpacked_member out = unpack_archive_member(input, m);
        read_archive_member(input, m);  // the viewer's path: no fault either
        ASSERT_NE(out.result, UNPACK_WRITE_FAILED) << what;
        if (out.failure != DECODE_OK) {
            refused = true;
            EXPECT_NE(out.result, UNPACK_DONE) << what << ": a refused member passed its CRC";
            continue;
        }
        if (out.result == UNPACK_CRC_FAILED) {
            crc_failed = true;
            continue;
        }
        ASSERT_EQ(out.result, UNPACK_DONE) << what;
        // A member that passes its check is the one stored, whichever of the
        // two it is (a corrupted header may have merged or moved them).
        bool known = false;
        for (const bytes& original : originals) known = known || out.bytes == original;
        EXPECT_TRUE(known) << what << ": member " << i << " passed its CRC with other bytes";
    }
    if (refused)
        ++t.refused;
    else if (crc_failed)
        ++t.crc_failed;
    else
        ++t.right;
}

bytes whole_archive(int method, const bytes& data, const bytes& tail) {
    return arc_encoder::archive(
        {member_of(method, "SAMPLE.TXT", data), member_of(2, "Z.TXT", tail)});
}

// Below 100h the byte is XORed; 100h sets it to 0, 11Ah to the header mark.
constexpr int CHANGES[] = {0x01, 0x80, 0xFF, 0x100, 0x11A};

bytes corrupted(const bytes& whole, std::size_t at, int change) {
    bytes damaged = whole;
    damaged[at] = change < 0x100 ? static_cast<std::uint8_t>(damaged[at] ^ change)
                                 : static_cast<std::uint8_t>(change & 0xFF);
    return damaged;
}

TEST(damaged_archives, every_cut_and_every_single_byte_corruption_of_each_method) {
    const bytes data = sample();
    const bytes tail = {'z', 'z', 'z'};
    tally cuts;
    tally corruptions;
    for (int method = 1; method <= MAX_METHOD; ++method) {
        SCOPED_TRACE("method " + std::to_string(method));
        const bytes whole = whole_archive(method, data, tail);
        // The undamaged archive lists both members, each right.
        {
            const archive_listing listing = read_archive_bytes(whole);
            ASSERT_EQ(listing.members.size(), 2u);
            tally t;
            check(whole, {data, tail}, t, "whole");
            ASSERT_EQ(t.right, 1);
        }
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            check(bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), {data, tail}, cuts,
                  "cut at " + std::to_string(cut));
            if (::testing::Test::HasFatalFailure()) return;
        }
        for (std::size_t at = 0; at < whole.size(); ++at) {
            for (const int change : CHANGES) {
                const bytes damaged = corrupted(whole, at, change);
                if (damaged == whole) continue;
                check(damaged, {data, tail}, corruptions,
                      "byte " + std::to_string(at) + " changed by " + std::to_string(change));
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
    // The figures, for the reliability notes.
    std::printf("cuts: %d cases, %d right, %d CRC failed, %d refused, %d no archive\n", cuts.cases,
                cuts.right, cuts.crc_failed, cuts.refused, cuts.not_archive);
    std::printf(
        "corruptions: %d cases, %d right, %d CRC failed, %d refused, %d no archive, %d unknown "
        "method\n",
        corruptions.cases, corruptions.right, corruptions.crc_failed, corruptions.refused,
        corruptions.not_archive, corruptions.unknown_method);
}

// The last lines the session showed, for a report.
std::string last_lines(const pty_session& s) {
    const std::string& all = s.transcript();
    return all.substr(all.size() > 400 ? all.size() - 400 : 0);
}

// The program on the damaged archives of one method: every cut and every
// fifth corruption (fewer than the 896 entries a zoom leaves room for), each
// zoomed into, its members tagged and copied out with M, and the zoom left.
// Each step comes back to its prompt; a member that passes its CRC is written
// as stored, one that fails it is reported.
class damaged_zoom : public ::testing::TestWithParam<int> {};

TEST_P(damaged_zoom, the_browser_goes_on_after_each) {
    const int method = GetParam();
    const bytes data = sample();
    const bytes tail = {'z', 'z', 'z'};
    const bytes whole = whole_archive(method, data, tail);
    std::vector<bytes> archives;
    for (std::size_t cut = 0; cut < whole.size(); ++cut)
        archives.emplace_back(whole.begin(), whole.begin() + static_cast<long>(cut));
    for (std::size_t at = 0, n = 0; at < whole.size(); ++at)
        for (const int change : CHANGES)
            if (n++ % 5 == 0) archives.push_back(corrupted(whole, at, change));

    temp_dir c;
    temp_dir d;
    for (std::size_t i = 0; i < archives.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "D%04zu.ARC", i + 1);
        c.write(name, std::string(archives[i].begin(), archives[i].end()));
    }
    pty_options o = e2e::session_in(c);
    e2e::add_drive(o, 'D', d.path());
    pty_session s(o);
    ASSERT_TRUE(s.expect("   1. C:D0001   .ARC"));
    int extracted = 0;
    for (std::size_t i = 0; i < archives.size(); ++i) {
        char entry[64];
        std::snprintf(entry, sizeof entry, "%4zu. C:D%04zu   .ARC", i + 1, i + 1);
        char zoomed[64];
        std::snprintf(zoomed, sizeof zoomed, "D%04zu.ARC:   1. C:", i + 1);
        SCOPED_TRACE(entry);
        s.send("J" + std::to_string(i + 1) + "\r");
        ASSERT_TRUE(s.expect(entry)) << last_lines(s);
        const archive_listing listing = read_archive_bytes(archives[i]);
        s.send("Z");
        if (listing.members.empty()) {
            ASSERT_TRUE(s.expect("Total      0")) << last_lines(s);
            ASSERT_TRUE(s.expect(entry));
            continue;
        }
        ASSERT_TRUE(s.expect(zoomed)) << last_lines(s);
        for (const auto& e : std::filesystem::directory_iterator(d.path()))
            std::filesystem::remove(e.path());
        s.send("W*.*\r");
        ASSERT_TRUE(s.expect(zoomed)) << last_lines(s);
        const std::size_t before = s.transcript().size();
        s.send("MD:\r");
        ASSERT_TRUE(s.expect("  Copy to drive? "));
        ASSERT_TRUE(s.expect(zoomed, 10000)) << last_lines(s);
        const std::string shown = s.transcript().substr(before);
        for (const archive_member& m : listing.members) {
            const std::string stored = m.header.name;
            const unpacked_member out = unpack_archive_member(archives[i], m);
            // A string too long for the stack abandons M: no later member is copied.
            if (out.result == UNPACK_ABANDONED) break;
            if (stored != "SAMPLE.TXT" && stored != "Z.TXT") continue;  // a name changed
            if (out.result == UNPACK_DONE) {
                EXPECT_TRUE(read_file(d.path() + "/" + stored) ==
                            std::string(out.bytes.begin(), out.bytes.end()))
                    << stored;
                ++extracted;
            } else if (out.result == UNPACK_CRC_FAILED) {
                EXPECT_NE(shown.find("\a CRC failed"), std::string::npos) << shown;
            }
        }
        s.send("Z");
        ASSERT_TRUE(s.expect(entry)) << last_lines(s);
    }
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.transcript().find("Sanitizer"), std::string::npos);
    std::printf("method %d: %zu damaged archives zoomed, %d members extracted right\n", method,
                archives.size(), extracted);
}

INSTANTIATE_TEST_SUITE_P(every_method, damaged_zoom, ::testing::Range(1, MAX_METHOD + 1));

}  // namespace
