// D and E end to end: deleting files and directories with their questions, and
// erasing tagged or untagged files, in real temporary trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/commands_e2e_support.h"
#include "support/dialog.h"

using namespace commands_e2e;

namespace {

TEST(delete_entry, dot_entries_are_never_erased) {
    temp_dir dir;
    dir.write("SUB/X.TXT", "x");
    pty_session session(session_in_sub(dir, "SUB"));
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1.  <.       ")) << session.transcript();
    // No question is asked: the message comes straight after the key.
    ASSERT_TRUE(
        run_dialog(session, {{"D", "D\a\r\nCan't erase . or ..!\r\n\r\n   1.  <.       "},
                             {" d", "d\a\r\nCan't erase . or ..!\r\n\r\n   2.  <..      "}}));
    quit(session);
    EXPECT_TRUE(exists(dir.path() + "/SUB/X.TXT"));
}

TEST(delete_entry, a_linked_directory_is_not_emptied_through_the_link) {
    // LOOP is the browsed directory itself, UP its parent, OTHER a sibling:
    // their files are not theirs to lose, and a link is no directory to remove.
    temp_dir dir;
    dir.write("A.TXT", "a");
    dir.write("SUB/S.TXT", "s");
    dir.write("OTHER/O.TXT", "o");
    ASSERT_EQ(::symlink(".", (dir.path() + "/SUB/LOOP").c_str()), 0);
    ASSERT_EQ(::symlink("..", (dir.path() + "/SUB/UP").c_str()), 0);
    ASSERT_EQ(::symlink("../OTHER", (dir.path() + "/SUB/OTHER").c_str()), 0);
    pty_options options = session_in_sub(dir, "SUB");
    for (const char* link : {"LOOP", "UP", "OTHER"}) {
        SCOPED_TRACE(link);
        options.args = {std::string(link) + "?"};  // a mask: the link alone
        pty_session session(options);
        const std::string entry = std::string("   1.  <") + link;
        ASSERT_TRUE(run_dialog(session, {{"", entry},
                                         {"D", "D  Delete directory? "},
                                         {"Y", std::string("Y\a\r\nCan't erase ") + link + "!\r\n"},
                                         {"", entry}}));
        quit(session);
    }
    for (const char* file :
         {"A.TXT", "SUB/S.TXT", "OTHER/O.TXT", "SUB/LOOP", "SUB/UP", "SUB/OTHER"})
        EXPECT_TRUE(exists(dir.path() + "/" + file)) << file;
}

TEST(delete_entry, files_and_directories_with_their_questions) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    dir.mkdir("EMPTY");
    dir.write("FULL/F1.TXT", "1");
    dir.write("FULL/F2.TXT", "2");
    dir.write("NESTED/N.TXT", "n");
    dir.mkdir("NESTED/INNER");
    const std::string read_only = dir.write("RO.TXT", "r");
    ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
    dir.write("Z.TXT", "z");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1. C:A")) << session.transcript();

    // An empty directory goes after one question; the next entry moves up.
    ASSERT_TRUE(run_dialog(session, {{" D", "D  Delete directory? "},
                                     {"y", "y\r\n   2.  <FULL    \x1b[7m.\x1b[0m   >"}}));
    EXPECT_FALSE(exists(dir.path() + "/EMPTY"));

    // One with files asks once more; N keeps it whole.
    ASSERT_TRUE(run_dialog(session, {{"D", "D  Delete directory? "},
                                     {"Y", "Y\r\n\aDirectory contains files. Delete all files? "},
                                     {"N", "N\r\n   2.  <FULL    \x1b[7m.\x1b[0m   >"}}));
    EXPECT_TRUE(exists(dir.path() + "/FULL/F1.TXT"));
    ASSERT_TRUE(run_dialog(session, {{"DYY", "Y\r\n   2.  <NESTED  \x1b[7m.\x1b[0m   >"}}));
    EXPECT_FALSE(exists(dir.path() + "/FULL"));

    // A subdirectory cannot be erased: it is named, and the directory stays.
    ASSERT_TRUE(run_dialog(session, {{"DYY",
                                      "Delete all files? Y\a\r\nCan't erase INNER!\r\n\r\n"
                                      "   2.  <NESTED  \x1b[7m.\x1b[0m   >"}}));
    EXPECT_TRUE(is_dir(dir.path() + "/NESTED/INNER"));
    EXPECT_FALSE(exists(dir.path() + "/NESTED/N.TXT"));

    // A read-only file takes a second Y, also asked when the first was given.
    ASSERT_TRUE(run_dialog(session,
                           {{" D", "   3. C:RO      .\x1b[7mT\x1b[0mXT      2K : D  Delete file? "},
                            {"Y", "Y\a  R/O. Delete? "},
                            {"N", "N\r\n   3. C:RO"}}));
    EXPECT_TRUE(exists(read_only));
    ASSERT_TRUE(run_dialog(session, {{"DYY", "R/O. Delete? Y\r\n   3. C:Z"}}));
    EXPECT_FALSE(exists(read_only));

    // Any other answer keeps the file. The last entry goes: the view starts again at entry 1.
    ASSERT_TRUE(run_dialog(
        session, {{"Dx", "Delete file? x\r\n   3. C:Z"}, {"DY", "Delete file? Y\r\n   1. C:A"}}));
    EXPECT_FALSE(exists(dir.path() + "/Z.TXT"));
    // Two entries are left.
    ASSERT_TRUE(run_dialog(session, {{" ", " \r\n   2.  <NESTED"}, {" ", " \r\n\r\n   1. C:A"}}));
    quit(session);
}

TEST(delete_entry, under_concurrent_the_directory_goes_after_the_reset) {
    temp_dir dir;
    dir.write("SUB/X.TXT", "x");
    pty_options options = session_in(dir);
    options.env["OS"] = "CPCDOS 4.1";
    pty_session session(options);
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1.  <SUB")) << session.transcript();
    ASSERT_TRUE(run_dialog(session, {{"DYY", "Delete all files? Y\r\nNo files."}}));
    EXPECT_FALSE(exists(dir.path() + "/SUB"));
    quit(session);
}

TEST(delete_entry, a_directory_that_cannot_be_entered_abandons_the_command) {
    if (!runs_unprivileged("ambrel")) GTEST_SKIP() << "nobody cannot run the built program here";
    temp_dir dir;
    dir.write("LOCKED/X.TXT", "x");
    const pty_options options = unprivileged_session_in(dir);
    // Writable, so not read-only, but not searchable.
    ASSERT_EQ(::chmod((dir.path() + "/LOCKED").c_str(), 0600), 0);
    pty_session session(options);
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1.  <LOCKED")) << session.transcript();
    ASSERT_TRUE(
        run_dialog(session, {{"DY", "Y\a\r\nCan't chdir to \"LOCKED\"!\r\n\r\n   1.  <LOCKED"}}));
    ASSERT_EQ(::chmod((dir.path() + "/LOCKED").c_str(), 0755), 0);
    EXPECT_TRUE(exists(dir.path() + "/LOCKED/X.TXT"));
    quit(session);
}

TEST(erase_files, tagged_files_without_questions_lower_the_totals) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    dir.write("B.TXT", std::string(2049, 'b'));
    dir.write("C.TXT", "c");
    dir.write("D.TXT", "d");
    dir.mkdir("E.TXT");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n")) << session.transcript();
    ASSERT_TRUE(run_dialog(session, {{"TTT", "Tagged files =      8K (     5K).\r\n   4. C:D"},
                                     {"E", "E\r\n  Erase tagged or untagged files (T/U)? "},
                                     {"t", "t\r\n  Do you wish to be prompted (Y/N/A)? "},
                                     {"n",
                                      "n\r\n"
                                      "Deleting --> C:A       .TXT  \r\n"
                                      "Deleting --> C:B       .TXT  \r\n"
                                      "Deleting --> C:C       .TXT  \r\n"
                                      "\r\n   1. C:D"}}));
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
        EXPECT_FALSE(exists(dir.path() + "/" + name));
    // The three files left the directory total and the tag totals.
    ASSERT_TRUE(run_dialog(session, {{"?", "Drive C:????????.???   2K in 2 files. "},
                                     {"", "  0  Tagged files =      0K (     0K)."},
                                     {"T", "T  Tagged files =      2K (     1K).\r\n   2.  <E"}}));
    quit(session);
    EXPECT_TRUE(exists(dir.path() + "/D.TXT"));
}

TEST(erase_files, untagged_with_questions_takes_done_entries_but_no_directories) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    dir.write("B.TXT", "b");
    dir.write("C.TXT", "c");
    dir.mkdir("DIR");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n")) << session.transcript();
    // A is copied by M, which leaves it done ("#"); then B is tagged.
    ASSERT_TRUE(run_dialog(session,
                           {{"TM", "Copy to drive? "},
                            {"DIR\r", "Copying  --> C:A       .TXT to DIR\\A.TXT\r\n\r\n   2. C:B"},
                            {"T", "   3. C:C"},
                            {"EUY", "(Y/N/A)? Y\r\nDeleting --> C:A       .TXT    Delete file? "},
                            {"Y", "Y\r\nDeleting --> C:C       .TXT    Delete file? "},
                            // B (tagged) and DIR are not offered; C stays, and entry 3 is now DIR.
                            {"N", "N\r\n\r\n   3.  <DIR"}}));
    quit(session);
    EXPECT_FALSE(exists(dir.path() + "/A.TXT"));
    EXPECT_TRUE(exists(dir.path() + "/B.TXT"));
    EXPECT_TRUE(exists(dir.path() + "/C.TXT"));
    EXPECT_TRUE(exists(dir.path() + "/DIR/A.TXT"));
}

TEST(erase_files, other_answers_delete_nothing) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    dir.write("B.TXT", "b");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n")) << session.transcript();
    ASSERT_TRUE(run_dialog(session, {{"T", "   2. C:B"},
                                     // "A" at the second question, then a key that is neither
                                     // T nor U at the first.
                                     {"ETA", "(Y/N/A)? A\r\n   2. C:B"},
                                     {"EX", "(T/U)? X\r\n   2. C:B"}}));
    quit(session);
    EXPECT_TRUE(exists(dir.path() + "/A.TXT"));
    EXPECT_TRUE(exists(dir.path() + "/B.TXT"));
}

}  // namespace
