// What a new user meets first: members extracted under the names the archive
// holds, answers that name a directory which is not there, drives that are
// not mapped, and the one stand-in for control characters on the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "arc_encoder.h"
#include "support/e2e_support.h"
#include "support/run_command.h"

namespace {

using e2e::names_in;
using e2e::on_terminal;

std::string as_text(const arc_encoder::bytes& b) {
    return std::string(b.begin(), b.end());
}

arc_encoder::member stored(const std::string& name, const std::string& text) {
    return arc_encoder::make_member(name, 2, arc_encoder::to_bytes(text));
}

void quit(pty_session& s) {
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
}

class newcomer : public e2e::two_drives {};

// ---- Members under their stored names ----

// arc on Linux stores "bc.html" and "readme.txt"; arc x and nomarch extract
// them so, and so does M or C into a directory. A typed name stays as typed,
// and a second M writes over the files of the first.
TEST_F(newcomer, members_come_out_under_the_names_the_archive_holds) {
    c.write("WEB.ARC", as_text(arc_encoder::archive({stored("bc.html", "<p>bc</p>\n"),
                                                     stored("readme.txt", "read me\n"),
                                                     stored("UPPER.TXT", "upper\n")})));
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:WEB     .ARC"));
    s.send("Z");
    ASSERT_TRUE(s.expect("WEB.ARC:   1. C:BC      .HTM")) << s.transcript();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        e2e::type(s, "W*.*\rMD:\\\r");
        ASSERT_TRUE(s.expect("Copying  --> C:UPPER   .TXT to D:\\UPPER.TXT")) << s.transcript();
        ASSERT_TRUE(s.expect("WEB.ARC:   1. C:BC")) << s.transcript();
        EXPECT_EQ(names_in(d.path()),
                  (std::vector<std::string>{"UPPER.TXT", "bc.html", "readme.txt"}));
    }
    EXPECT_EQ(read_file(d.path() + "/bc.html"), "<p>bc</p>\n");
    EXPECT_EQ(read_file(d.path() + "/readme.txt"), "read me\n");
    // C into a directory keeps the stored name; a name typed in full is the name.
    c.mkdir("OUT");
    e2e::type(s, "COUT\r");
    ASSERT_TRUE(s.expect("WEB.ARC:   1. C:BC")) << s.transcript();
    e2e::type(s, "CD:\\TYPED.HTM\r");
    ASSERT_TRUE(s.expect("WEB.ARC:   1. C:BC")) << s.transcript();
    e2e::type(s, "CD:\\BC.HTM\r");
    ASSERT_TRUE(s.expect("WEB.ARC:   1. C:BC")) << s.transcript();
    s.send("Z");
    ASSERT_TRUE(s.expect("C:WEB     .ARC")) << s.transcript();
    quit(s);
    EXPECT_EQ(names_in(c.path() + "/OUT"), std::vector<std::string>{"bc.html"});
    EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"BC.HTM", "TYPED.HTM", "UPPER.TXT",
                                                            "bc.html", "readme.txt"}));
}

// Live: an archive made by arc from Linux files comes out under the names
// arc x gives its members.
TEST_F(newcomer, members_of_an_archive_made_by_arc_come_out_as_arc_x_names_them) {
    if (!have_program("arc")) GTEST_SKIP() << "arc is not installed; the live check is skipped";
    temp_dir made;
    made.write("bc.html", "<p>bc</p>\n");
    std::string lines;
    for (int i = 1; i <= 300; ++i) lines += std::to_string(i) + "\n";
    made.write("readme.txt", lines);
    command_options there;
    there.cwd = made.path();
    ASSERT_EQ(run_command({"arc", "a", "LIVE.ARC", "bc.html", "readme.txt"}, there).status, 0);
    const temp_dir by_arc;
    command_options in_by_arc;
    in_by_arc.cwd = by_arc.path();
    ASSERT_EQ(run_command({"arc", "x", made.path() + "/LIVE.ARC"}, in_by_arc).status, 0);
    c.write("LIVE.ARC", read_file(made.path() + "/LIVE.ARC"));

    pty_session s(options());
    ASSERT_TRUE(s.expect("C:LIVE    .ARC"));
    s.send("Z");
    ASSERT_TRUE(s.expect("LIVE.ARC:   1. C:BC      .HTM")) << s.transcript();
    e2e::type(s, "W*.*\rMD:\\\r");
    ASSERT_TRUE(s.expect("LIVE.ARC:   1. C:BC")) << s.transcript();
    s.send("Z");
    ASSERT_TRUE(s.expect("C:LIVE    .ARC")) << s.transcript();
    quit(s);
    EXPECT_EQ(names_in(d.path()), names_in(by_arc.path()));
    EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"bc.html", "readme.txt"}));
    EXPECT_EQ(read_file(d.path() + "/bc.html"), read_file(by_arc.path() + "/bc.html"));
}

// A member stored under the archive's own long host name, extracted next to
// it, never writes over the archive it is read from.
TEST_F(newcomer, a_stored_name_never_writes_over_the_open_archive) {
    const std::string archive = as_text(arc_encoder::archive({stored("selfnamed.arc", "inner\n")}));
    c.write("selfnamed.arc", archive);
    c.write("A.TXT", "a");
    pty_session s(options());
    ASSERT_TRUE(s.expect("   1. C:A"));
    s.send(" ");
    ASSERT_TRUE(s.expect("   2. C:SE")) << s.transcript();
    s.send("Z");
    ASSERT_TRUE(s.expect(":   1. C:SELFNAME.ARC")) << s.transcript();
    e2e::type(s, "C.\r");
    ASSERT_TRUE(s.expect(":   1. C:SELFNAME.ARC")) << s.transcript();
    s.send("Z");
    ASSERT_TRUE(s.expect("C:SE")) << s.transcript();
    quit(s);
    EXPECT_EQ(read_file(c.path() + "/selfnamed.arc"), archive);
    EXPECT_EQ(read_file(c.path() + "/SELFNAME.ARC"), "inner\n");
}

// Nor through another name of the same file: a hard link to the archive in
// the destination under a member's stored name stays as it is.
TEST_F(newcomer, a_stored_name_never_writes_over_the_open_archive_by_a_link) {
    const std::string archive = as_text(arc_encoder::archive({stored("other.long", "inner\n")}));
    c.write("X.ARC", archive);
    ASSERT_EQ(::link((c.path() + "/X.ARC").c_str(), (d.path() + "/other.long").c_str()), 0);
    pty_session s(options());
    ASSERT_TRUE(s.expect("   1. C:X       .ARC"));
    s.send("Z");
    ASSERT_TRUE(s.expect("X.ARC:   1. C:OTHER   .LON")) << s.transcript();
    e2e::type(s, "CD:\r");
    ASSERT_TRUE(s.expect("X.ARC:   1. C:OTHER")) << s.transcript();
    s.send("Z");
    ASSERT_TRUE(s.expect("C:X       .ARC")) << s.transcript();
    quit(s);
    EXPECT_EQ(read_file(c.path() + "/X.ARC"), archive);
    EXPECT_EQ(read_file(d.path() + "/OTHER.LON"), "inner\n");
}

// Names that are no plain host name, or whose 8.3 form is not the listed
// name, come out under the listed name.
TEST_F(newcomer, members_whose_stored_name_cannot_be_kept_take_the_listed_name) {
    c.write("ODD.ARC", as_text(arc_encoder::archive({stored(std::string("ctl\x01.txt"), "one\n"),
                                                     stored("sp ace.txt", "two\n")})));
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:ODD     .ARC"));
    s.send("Z");
    ASSERT_TRUE(s.expect("ODD.ARC:   1. C:")) << s.transcript();
    e2e::type(s, "W*.*\rMD:\\\r");
    ASSERT_TRUE(s.expect("ODD.ARC:   1. C:")) << s.transcript();
    s.send("Z");
    ASSERT_TRUE(s.expect("C:ODD     .ARC")) << s.transcript();
    quit(s);
    for (const std::string& name : names_in(d.path())) {
        EXPECT_EQ(name.find_first_of(std::string(" \x01") + "abcdefghijklmnopqrstuvwxyz"),
                  std::string::npos)
            << name;
    }
    EXPECT_EQ(names_in(d.path()).size(), 2u);
}

// ---- A path ending in a separator ----

// NEWDIR\ and D:\NOPE\ name directories that are not there: C writes
// nothing and says it cannot create the file; R leaves the file as it was.
TEST_F(newcomer, a_path_ending_in_a_separator_never_names_a_file) {
    c.write("A.TXT", "a");
    struct answer_case {
        const char* keys;
        const char* message;
    };
    const answer_case cases[] = {
        {"CNEWDIR\\\r", "\a\r\nCan't create file \"NEWDIR\\\".\r\n"},
        {"CD:\\NOPE\\\r", "\a\r\nCan't create file \"D:\\NOPE\\\".\r\n"},
        {"CNEWDIR/\r", "\a\r\nCan't create file \"NEWDIR/\".\r\n"},
        {"RNOPE\\\r", "\a\r\n  File cannot be renamed!"},
    };
    pty_session s(options());
    ASSERT_TRUE(s.expect("   1. C:A"));
    for (const answer_case& tc : cases) {
        SCOPED_TRACE(tc.keys);
        s.send(tc.keys);
        ASSERT_TRUE(s.expect(tc.message)) << s.transcript();
        ASSERT_TRUE(s.expect("   1. C:A")) << s.transcript();
    }
    quit(s);
    EXPECT_EQ(names_in(c.path()), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{});
}

// ---- A drive that does not exist ----

// Every command given an unmapped drive says "Invalid drive." and goes no
// further: no free space of a drive that is not there, no reload of another,
// no copy, search, rename or directory.
TEST_F(newcomer, an_unmapped_drive_is_an_invalid_drive_for_every_command) {
    c.write("A.TXT", "a");
    struct drive_case {
        const char* keys;
        const char* prompt;
        const char* never;  // what the command would have gone on to print
    };
    const drive_case cases[] = {
        {"SQ\r", "  Which drive? Q\r\n", "remaining on drive"},
        {"Sq:\r", "  Which drive? q:\r\n", "remaining on drive"},
        {"LQ:\r", "  New drive/mask? Q:\r\n", "AMBREL 3"},
        {"LQ:\\SUB\\*.*\r", "  New drive/mask? Q:\\SUB\\*.*\r\n", "AMBREL 3"},
        {"CQ:\r", "  Copy to (filespec)? Q:\r\n", "Insufficient"},
        {"CQ:\\A.TXT\r", "  Copy to (filespec)? Q:\\A.TXT\r\n", "Can't create"},
        {"TMQ:\\\r", "  Copy to drive? Q:\\\r\n", "Cannot copy"},
        {"QSQ:\r", "  Copy to drive? Q:\r\n", "SQ/USQ"},
        {".Q:\\NEW\r", "  New directory name? Q:\\NEW\r\n", "Can't create directory"},
        {"RQ:\\B.TXT\r", "  New name? Q:\\B.TXT\r\n", "cannot be renamed"},
        {"FQ:\\*.*\r", "  Find what? Q:\\*.*\r\n", "Searching"},
    };
    for (const drive_case& tc : cases) {
        SCOPED_TRACE(tc.keys);
        pty_session s(options());
        ASSERT_TRUE(s.expect("   1. C:A"));
        e2e::type(s, tc.keys);
        ASSERT_TRUE(s.expect(std::string(tc.prompt) + "\a  Invalid drive.\r\n")) << s.transcript();
        ASSERT_TRUE(s.expect("   1. C:A")) << s.transcript();
        const std::size_t after_prompt = s.transcript().find(tc.prompt);
        EXPECT_EQ(s.transcript().find(tc.never, after_prompt), std::string::npos) << s.transcript();
        quit(s);
    }
    // A mapped drive is no invalid one, in either case.
    pty_session s(options());
    ASSERT_TRUE(s.expect("   1. C:A"));
    e2e::type(s, "Sd\r");
    ASSERT_TRUE(s.expect("K remaining on drive D:")) << s.transcript();
    quit(s);
    EXPECT_EQ(s.transcript().find("Invalid drive"), std::string::npos);
    EXPECT_EQ(names_in(c.path()), std::vector<std::string>{"A.TXT"});
    // So is the drive of the argument the program is started with: it says so and starts in C.
    pty_options started = options();
    started.args = {"Q:\\*.TXT"};
    pty_session from_argument(started);
    ASSERT_TRUE(from_argument.expect("\a  Invalid drive.\r\n")) << from_argument.transcript();
    ASSERT_TRUE(from_argument.expect("   1. C:A")) << from_argument.transcript();
    quit(from_argument);
}

// ---- The stand-in for control characters ----

// A control character typed into an answer echoes as "^", and the message
// that names the answer shows it as "^" too; so does a stored name.
TEST_F(newcomer, a_control_character_shows_as_the_same_stand_in_everywhere) {
    c.write("A.TXT", "a");
    c.write("ODD.ARC", as_text(arc_encoder::archive({stored(std::string("ab\x05.txt"), "x")})));
    pty_session s(options());
    ASSERT_TRUE(s.expect("   1. C:A"));
    s.send("CX\x05Y\r");
    ASSERT_TRUE(s.expect("Copy to (filespec)? X^Y\r\n\a\r\nCan't create file \"X^Y\".\r\n"))
        << s.transcript();
    ASSERT_TRUE(s.expect("   1. C:A")) << s.transcript();
    s.send(".N\x0eW\r");
    ASSERT_TRUE(s.expect("New directory name? N^W\r\n\a\r\nCan't create directory \"N^W\".\r\n"))
        << s.transcript();
    ASSERT_TRUE(s.expect("   1. C:A")) << s.transcript();
    s.send(" ");
    ASSERT_TRUE(s.expect("   2. C:ODD")) << s.transcript();
    s.send("Z");
    ASSERT_TRUE(s.expect(on_terminal("\nab^.txt "))) << s.transcript();
    s.send("Z");
    ASSERT_TRUE(s.expect("   2. C:ODD")) << s.transcript();
    quit(s);
    for (const char code : {'\x05', '\x0e'})
        EXPECT_EQ(s.transcript().find(code), std::string::npos) << int{code};
}

}  // namespace
