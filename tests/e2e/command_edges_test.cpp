// Edges of D, C and M in a zoom, Q and F end to end that a one-line fault
// would pass elsewhere: a directory of hidden or system files, a member
// copied onto its own archive under another name, method-8 members of
// widths below 12, unusable stored names into a marked directory, a file
// whose squeezed size would equal its size, and Ctrl-S during a tree search.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "arc_encoder.h"
#include "sq_stream_builder.h"
#include "squeeze/squeeze.h"
#include "support/commands_e2e_support.h"

namespace {

using namespace commands_e2e;

// user.DOSATTRIB as the host file holds it; empty for none.
std::string stored_attributes(const std::string& path) {
    char value[256];
    const ssize_t length = ::getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
    return length < 0 ? std::string() : std::string(value, static_cast<std::size_t>(length));
}

// Whether this file system keeps user attributes (the DOS attributes live there).
bool keeps_attributes(const temp_dir& dir) {
    const std::string probe = dir.write("probe");
    const bool kept = set_dos_attributes(probe, "0x20");
    ::unlink(probe.c_str());
    return kept;
}

TEST(delete_directory, hidden_and_system_files_are_files_to_ask_about) {
    temp_dir dir;
    if (!keeps_attributes(dir)) GTEST_SKIP() << "no user attributes here";
    struct content {
        const char* directory;
        std::vector<std::pair<const char*, const char*>> files;  // name, attributes
    };
    const content contents[] = {
        {"H", {{"HIDDEN.TXT", "0x22"}}},
        {"HS", {{"HIDDEN.TXT", "0x22"}, {"SYSTEM.SYS", "0x24"}}},
        {"S", {{"SYSTEM.SYS", "0x24"}}},
    };
    for (const content& c : contents) {
        for (const auto& [name, attributes] : c.files) {
            const std::string path = dir.write(std::string(c.directory) + "/" + name, "x");
            ASSERT_TRUE(set_dos_attributes(path, attributes));
        }
    }
    dir.write("Z.TXT", "z");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1.  <H ")) << session.transcript();
    for (const content& c : contents) {
        SCOPED_TRACE(c.directory);
        session.send("D");
        ASSERT_TRUE(session.expect("D  Delete directory? ")) << session.transcript();
        session.send("Y");
        ASSERT_TRUE(session.expect("Y\r\n\aDirectory contains files. Delete all files? "))
            << session.transcript();
        session.send("Y");
        ASSERT_TRUE(session.expect("Y\r\n   1. ")) << session.transcript();
        EXPECT_FALSE(exists(dir.path() + "/" + c.directory));
    }
    EXPECT_EQ(session.transcript().find("Can't erase"), std::string::npos) << session.transcript();
    quit(session);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Z.TXT"});
}

// Z on the archive C:name (shown as name83) in a new session: the session,
// its listing shown up to the first member, first_member as the FCB shows it.
class zoom_copy : public two_drives {
   protected:
    std::unique_ptr<pty_session> zoom_into(const std::string& name, const std::string& name83,
                                           const std::string& first_member) {
        auto s = std::make_unique<pty_session>(options());
        EXPECT_TRUE(s->expect("C:" + name83));
        s->send("Z");
        EXPECT_TRUE(s->expect(name + ":   1. C:" + first_member)) << s->transcript();
        return s;
    }
};

TEST_F(zoom_copy, a_member_is_not_copied_onto_its_archive_under_another_name) {
    const auto stored = [](const char* name, const std::string& text) {
        return arc_encoder::make_member(name, 2, arc_encoder::bytes(text.begin(), text.end()));
    };
    const arc_encoder::bytes archive =
        arc_encoder::archive({stored("A.TXT", "first member"), stored("B.TXT", "second")});
    const std::string before(archive.begin(), archive.end());
    const std::string self = c.write("SELF.ARC", before);
    // D:\A.TXT is the archive too, through a hard link: M's target for A.TXT.
    ASSERT_EQ(::link(self.c_str(), (d.path() + "/A.TXT").c_str()), 0);
    const auto session = zoom_into("SELF.ARC", "SELF    .ARC", "A       .TXT");
    pty_session& s = *session;
    s.send("C");
    ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
    s.send("C:SELF.ARC\r");
    ASSERT_TRUE(s.expect("\a\r\nFile \"C:SELF.ARC\" NOT COPIED\r\n")) << s.transcript();
    // Back at the member's line before the next key, so that the command has ended.
    ASSERT_TRUE(s.expect("SELF.ARC:   1. C:A       .TXT")) << s.transcript();
    s.send("T");
    ASSERT_TRUE(s.expect("Tagged files =")) << s.transcript();
    s.send("M");
    ASSERT_TRUE(s.expect("  Copy to drive? "));
    s.send("D:\\\r");
    ASSERT_TRUE(
        s.expect("Copying  --> C:A       .TXT to D:\\A.TXT\a\r\n"
                 "File \"D:\\A.TXT\" NOT COPIED\r\n"))
        << s.transcript();
    quit(s);
    EXPECT_EQ(read_file(self), before);
    EXPECT_EQ(names_in(c.path()), std::vector<std::string>{"SELF.ARC"});
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"A.TXT"});
}

TEST_F(zoom_copy, a_method_8_member_of_another_width_is_refused_with_its_width) {
    const int widths[] = {0, 9, 11};
    std::vector<arc_encoder::member> members;
    for (const int width : widths) {
        members.push_back(arc_encoder::make_member("W" + std::to_string(width) + ".TXT", 8,
                                                   arc_encoder::bytes{'w', 'i', 'd', 'e'}));
        members.back().packed[0] = static_cast<std::uint8_t>(width);
    }
    const arc_encoder::bytes archive = arc_encoder::archive(members);
    c.write("WIDTHS.ARC", std::string(archive.begin(), archive.end()));
    const auto session = zoom_into("WIDTHS.ARC", "WIDTHS  .ARC", "W0      .TXT");
    pty_session& s = *session;
    for (const int width : widths) {
        SCOPED_TRACE(width);
        if (width != widths[0]) s.send(" ");
        s.send("C");
        ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
        s.send("D:\r");
        ASSERT_TRUE(s.expect(on_terminal("\a\nFile packed with " + std::to_string(width) +
                                         " bits, I can only handle 12\n\a CRC failed\n")))
            << s.transcript();
        EXPECT_EQ(read_file(d.path() + "/W" + std::to_string(width) + ".TXT"), "");
    }
    quit(s);
    EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"W0.TXT", "W11.TXT", "W9.TXT"}));
}

TEST(unsqueeze, a_stored_name_of_no_file_leaves_a_marked_directory_alone) {
    temp_dir probe;
    if (!keeps_attributes(probe)) GTEST_SKIP() << "no user attributes here";
    struct name_case {
        const char* stored;
        const char* reported;  // the name message 5 shows
    };
    const name_case names[] = {
        {"", "D:\\SUB\\"},
        {".", "D:\\SUB\\."},
        {"..", "D:\\SUB\\.."},
    };
    for (const char* marks : {"0x11", "0x12"}) {  // read-only, hidden
        for (const name_case& n : names) {
            SCOPED_TRACE(std::string(marks) + " \"" + n.stored + "\"");
            temp_dir src;
            temp_dir dst;
            const std::string sub = dst.mkdir("SUB");
            ASSERT_TRUE(set_dos_attributes(sub, marks));
            struct stat before {};
            ASSERT_EQ(::stat(sub.c_str(), &before), 0);
            const sq_build::bytes squeezed =
                sq_build::file({'o', 'k', sq_build::END}, n.stored, 'o' + 'k');
            src.write("IN.SQ", std::string(squeezed.begin(), squeezed.end()));
            pty_options options = session_in(src);
            add_drive(options, 'D', dst.path());
            pty_session s(options);
            ASSERT_TRUE(s.expect("   1. C:IN      .SQ"));
            e2e::q_all(s, 'U', "D:\\SUB\\", "C:IN      .SQ");
            quit(s);
            EXPECT_NE(s.transcript().find(std::string("\a\r\nCan't create file \"") + n.reported +
                                          "\".\r\n"),
                      std::string::npos)
                << s.transcript();
            EXPECT_TRUE(names_in(sub).empty());
            EXPECT_EQ(names_in(dst.path()), std::vector<std::string>{"SUB"});
            EXPECT_EQ(stored_attributes(sub), marks);
            struct stat after {};
            ASSERT_EQ(::stat(sub.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
    }
}

class squeeze : public two_drives {};

TEST_F(squeeze, a_file_whose_squeezed_size_would_equal_its_size_is_passed_on) {
    // 20 A and 19 B in turn: codes of 1 and 2 bits, 160 + 20 + 38 + 2 + 3 * 32
    // bits predicted, 39 bytes, as long as the file.
    std::string text;
    for (int i = 0; i < 39; ++i) text += i % 2 == 0 ? 'A' : 'B';
    const std::vector<std::uint8_t> data(text.begin(), text.end());
    memory_source memory{data};
    static sq_encoder_state encoder;
    sq_encoder_start(encoder, memory.source(), memory.window());
    ASSERT_EQ(sq_analyze(encoder), data.size());

    c.write("EQUAL.TXT", text);
    pty_session s(options());
    ASSERT_TRUE(s.expect("   1. C:EQUAL   .TXT"));
    e2e::q_all(s, 'S', "D:", "C:EQUAL   .TXT");
    quit(s);
    EXPECT_EQ(s.transcript().find("EQUAL.TQT"), std::string::npos) << s.transcript();
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"EQUAL.TXT"});
    EXPECT_EQ(read_file(d.path() + "/EQUAL.TXT"), text);
}

// The abort poll once per directory entry used to take a Ctrl-S and drop it,
// so the listing was held only when the key came between that poll and the
// one before a line.
TEST(tree_search, ctrl_s_holds_the_listing_until_the_next_key) {
    temp_dir dir;
    for (int i = 1; i <= 10; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "M%02d.BAK", i);
        dir.write(name, "m");
    }
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1. C:M01"));
    // Ctrl-S typed with the command: the listing stops before its first line.
    session.send("F\\*.BAK\r\x13");
    ASSERT_TRUE(session.expect("Press ^S to pause, ^X to abort.\r\n")) << session.transcript();
    ASSERT_TRUE(session.wait_input_taken(5000)) << session.transcript();
    EXPECT_EQ(session.settle(300).find("files found"), std::string::npos) << session.transcript();
    // Any key goes on, and is taken by the pause rather than the browser.
    session.send(" ");
    ASSERT_TRUE(
        session.expect("Found --> \\M10.BAK\r\n\r\n0 directories searched, 10 files "
                       "searched, 10 files found.\r\n\r\n   1. C:M01"))
        << session.transcript();
    EXPECT_EQ(session.settle(300).find("   2. C:M02"), std::string::npos) << session.transcript();
    quit(session);
}

}  // namespace
