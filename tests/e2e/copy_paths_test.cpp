// The ways a copy's data travel, end to end: files copied inside the host
// between host drives, the copy engine's own blocks into and out of a disk
// image, and stored members read straight into the output area, each byte
// for byte at every size around the blocks and pages, and each stopped by a
// full disk as before.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "arc_encoder.h"
#include "fat_test_images.h"
#include "support/e2e_support.h"

namespace {

using bytes = arc_encoder::bytes;
using e2e::names_in;
using e2e::type;

// Around the 65,520-byte blocks, the halves of the copy buffer and the 4 KB pages.
const std::vector<std::size_t> SIZES = {0,     1,     4095,  32760, 61441,
                                        65519, 65520, 65521, 69632, 300001};

std::string name_of(std::size_t index) {
    return "F" + std::to_string(index) + ".BIN";
}

std::string pattern(std::size_t length, std::size_t seed) {
    std::string text(length, 0);
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(seed + i * 31 + i / 4093);
    return text;
}

void write_sources(const temp_dir& dir) {
    for (std::size_t i = 0; i < SIZES.size(); ++i) dir.write(name_of(i), pattern(SIZES[i], i));
}

void expect_copies(const std::string& dir) {
    for (std::size_t i = 0; i < SIZES.size(); ++i) {
        SCOPED_TRACE(name_of(i));
        EXPECT_TRUE(read_file(dir + "/" + name_of(i)) == pattern(SIZES[i], i))
            << "the copy differs";
    }
}

// Starts in the root of drive, tags the files written there, mass-copies
// them to destination and quits.
std::string copy_all(pty_options o, const std::string& drive, const std::string& destination) {
    o.args = {drive};
    pty_session s(o);
    EXPECT_TRUE(s.expect("Current directory is " + drive + "\\")) << s.transcript();
    type(s, "WF*.BIN\r");
    type(s, "M" + destination + "\r");
    EXPECT_TRUE(s.expect("to " + destination + name_of(SIZES.size() - 1), 20000)) << s.transcript();
    s.wait_quiet(e2e::QUIET_MS, 20000);
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
    return s.transcript();
}

std::string unpack_floppy(const temp_dir& dir) {
    const std::vector<std::uint8_t> image = fixture_image("floppy1440");
    const std::string path = dir.path() + "/floppy.img";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    return path;
}

}  // namespace

TEST(copy_paths, files_copy_byte_for_byte_between_host_drives_and_through_an_image) {
    temp_dir c, d, e, images;
    write_sources(c);
    const std::string image = unpack_floppy(images);
    pty_options o = e2e::session_in(c);
    o.env["AMBL_DRIVES"] = "C=" + c.path() + ",D=" + d.path() + ",E=" + e.path() + ",A=" + image;
    const std::string host_copy = copy_all(o, "C:", "D:");
    EXPECT_EQ(host_copy.find("NOT COPIED"), std::string::npos);
    expect_copies(d.path());
    copy_all(o, "C:", "A:");
    copy_all(o, "A:", "E:");  // out of the image again
    expect_copies(e.path());
}

TEST(copy_paths, stored_members_extract_byte_for_byte_and_a_wrong_crc_still_shows) {
    std::vector<arc_encoder::member> members;
    for (std::size_t i = 0; i < SIZES.size(); ++i) {
        const std::string text = pattern(SIZES[i], i);
        members.push_back(arc_encoder::make_member(name_of(i), 2, bytes(text.begin(), text.end())));
    }
    members.back().crc ^= 0x2222;
    const bytes archive = arc_encoder::archive(members);
    // Into a host directory the host copies them; into an image the blocks do.
    for (const char* destination : {"D:", "A:"}) {
        SCOPED_TRACE(destination);
        temp_dir c, d, e, images;
        c.write("STORE.ARC", std::string(archive.begin(), archive.end()));
        pty_options o = e2e::session_in(c);
        o.env["AMBL_DRIVES"] =
            "C=" + c.path() + ",D=" + d.path() + ",E=" + e.path() + ",A=" + unpack_floppy(images);
        o.args = {"STORE.ARC"};
        pty_session s(o);
        ASSERT_TRUE(s.expect("C:STORE   .ARC")) << s.transcript();
        s.send("Z");
        ASSERT_TRUE(s.expect("STORE.ARC:   1. C:F0")) << s.transcript();
        type(s, "W*.*\r");
        type(s, std::string("M") + destination + "\r");
        ASSERT_TRUE(s.expect("\a CRC failed", 20000)) << s.transcript();
        ASSERT_TRUE(s.expect("STORE.ARC:")) << s.transcript();
        s.wait_quiet(e2e::QUIET_MS);
        s.send("Z");
        ASSERT_TRUE(s.expect("C:STORE   .ARC")) << s.transcript();
        s.send("X");
        EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
        const std::string& shown = s.transcript();
        const std::size_t failed = shown.find("\a CRC failed");
        EXPECT_NE(failed, std::string::npos) << shown;
        EXPECT_EQ(shown.find("CRC failed", failed + 3), std::string::npos) << "one member failed";
        EXPECT_GT(failed, shown.find(destination + name_of(SIZES.size() - 1))) << "the last one";
        // The failed one is kept as it was read.
        if (std::string(destination) == "D:") {
            expect_copies(d.path());
        } else {
            copy_all(o, "A:", "E:");
            expect_copies(e.path());
        }
    }
}

TEST(copy_paths, a_full_disk_stops_a_stored_member_and_a_host_copy_without_a_partial_file) {
    const std::string big = pattern(300001, 7);
    const bytes data(big.begin(), big.end());
    const bytes archive = arc_encoder::archive({arc_encoder::make_member("BIG.BIN", 2, data)});
    struct stop_case {
        const char* what;
        const char* keys;
    };
    const stop_case cases[] = {
        {"C of a host file", "CD:\r"},
        {"M of a stored member", "ZW*.*\rMD:\r"},
    };
    for (const stop_case& k : cases) {
        SCOPED_TRACE(k.what);
        temp_dir c, d;
        c.write("BIG.BIN", big);
        c.write("BIG.ARC", std::string(archive.begin(), archive.end()));
        pty_options o = e2e::session_in(c);
        e2e::add_drive(o, 'D', d.path());
        o.args = {std::string(k.keys).starts_with("Z") ? "BIG.ARC" : "BIG.BIN"};
        o.file_size_limit = 100000;  // a block or area past the first comes back short
        pty_session s(o);
        ASSERT_TRUE(s.expect(". C:BIG")) << s.transcript();
        type(s, k.keys);
        ASSERT_TRUE(s.expect("\a\r\nInsufficient space left on D: (", 10000)) << s.transcript();
        EXPECT_TRUE(names_in(d.path()).empty()) << "partial output was left";
    }
}
