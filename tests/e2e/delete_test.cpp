// D and E end to end: deleting files and directories with their questions, and
// erasing tagged or untagged files, in real temporary trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e/commands_e2e_support.h"

using namespace commands_e2e;

namespace {

TEST(DeleteEntry, DotEntriesAreNeverErased) {
    temp_dir dir;
    dir.write("SUB/X.TXT", "x");
    pty_session session(session_in_sub(dir, "SUB"));
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1.  <.       ")) << session.transcript();
    // No question is asked: the message comes straight after the key.
    session.send("D");
    ASSERT_TRUE(session.expect("D\a\r\nCan't erase . or ..!\r\n\r\n   1.  <.       "))
        << session.transcript();
    session.send(" d");
    ASSERT_TRUE(session.expect("d\a\r\nCan't erase . or ..!\r\n\r\n   2.  <..      "))
        << session.transcript();
    quit(session);
    EXPECT_TRUE(exists(dir.path() + "/SUB/X.TXT"));
}

TEST(DeleteEntry, ALinkedDirectoryIsNotEmptiedThroughTheLink) {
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
        ASSERT_TRUE(session.expect(std::string("   1.  <") + link)) << session.transcript();
        session.send("D");
        ASSERT_TRUE(session.expect("D  Delete directory? "));
        session.send("Y");
        ASSERT_TRUE(session.expect(std::string("Y\a\r\nCan't erase ") + link + "!\r\n"))
            << session.transcript();
        ASSERT_TRUE(session.expect(std::string("   1.  <") + link));
        quit(session);
    }
    for (const char* file :
         {"A.TXT", "SUB/S.TXT", "OTHER/O.TXT", "SUB/LOOP", "SUB/UP", "SUB/OTHER"})
        EXPECT_TRUE(exists(dir.path() + "/" + file)) << file;
}

TEST(DeleteEntry, FilesAndDirectoriesWithTheirQuestions) {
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
    session.send(" D");
    ASSERT_TRUE(session.expect("D  Delete directory? ")) << session.transcript();
    session.send("y");
    ASSERT_TRUE(session.expect("y\r\n   2.  <FULL    \x1b[7m.\x1b[0m   >")) << session.transcript();
    EXPECT_FALSE(exists(dir.path() + "/EMPTY"));

    // One with files asks once more; N keeps it whole.
    session.send("D");
    ASSERT_TRUE(session.expect("D  Delete directory? ")) << session.transcript();
    session.send("Y");
    ASSERT_TRUE(session.expect("Y\r\n\aDirectory contains files. Delete all files? "))
        << session.transcript();
    session.send("N");
    ASSERT_TRUE(session.expect("N\r\n   2.  <FULL    \x1b[7m.\x1b[0m   >")) << session.transcript();
    EXPECT_TRUE(exists(dir.path() + "/FULL/F1.TXT"));
    session.send("DYY");
    ASSERT_TRUE(session.expect("Y\r\n   2.  <NESTED  \x1b[7m.\x1b[0m   >")) << session.transcript();
    EXPECT_FALSE(exists(dir.path() + "/FULL"));

    // A subdirectory cannot be erased: it is named, and the directory stays.
    session.send("DYY");
    ASSERT_TRUE(session.expect(
        "Delete all files? Y\a\r\nCan't erase INNER!\r\n\r\n   2.  <NESTED  \x1b[7m.\x1b[0m   >"));
    EXPECT_TRUE(is_dir(dir.path() + "/NESTED/INNER"));
    EXPECT_FALSE(exists(dir.path() + "/NESTED/N.TXT"));

    // A read-only file takes a second Y, also asked when the first was given.
    session.send(" D");
    ASSERT_TRUE(session.expect("   3. C:RO      .\x1b[7mT\x1b[0mXT      2K : D  Delete file? "))
        << session.transcript();
    session.send("Y");
    ASSERT_TRUE(session.expect("Y\a  R/O. Delete? ")) << session.transcript();
    session.send("N");
    ASSERT_TRUE(session.expect("N\r\n   3. C:RO")) << session.transcript();
    EXPECT_TRUE(exists(read_only));
    session.send("DYY");
    ASSERT_TRUE(session.expect("R/O. Delete? Y\r\n   3. C:Z")) << session.transcript();
    EXPECT_FALSE(exists(read_only));

    // Any other answer keeps the file.
    session.send("Dx");
    ASSERT_TRUE(session.expect("Delete file? x\r\n   3. C:Z")) << session.transcript();
    // The last entry goes: the view starts again at entry 1.
    session.send("DY");
    ASSERT_TRUE(session.expect("Delete file? Y\r\n   1. C:A")) << session.transcript();
    EXPECT_FALSE(exists(dir.path() + "/Z.TXT"));
    session.send(" ");
    ASSERT_TRUE(session.expect(" \r\n   2.  <NESTED")) << session.transcript();
    session.send(" ");
    ASSERT_TRUE(session.expect(" \r\n\r\n   1. C:A"));  // two entries are left
    quit(session);
}

TEST(DeleteEntry, UnderConcurrentTheDirectoryGoesAfterTheReset) {
    temp_dir dir;
    dir.write("SUB/X.TXT", "x");
    pty_options options = session_in(dir);
    options.env["OS"] = "CPCDOS 4.1";
    pty_session session(options);
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1.  <SUB")) << session.transcript();
    session.send("DYY");
    ASSERT_TRUE(session.expect("Delete all files? Y\r\nNo files.")) << session.transcript();
    EXPECT_FALSE(exists(dir.path() + "/SUB"));
    quit(session);
}

TEST(DeleteEntry, ADirectoryThatCannotBeEnteredAbandonsTheCommand) {
    if (!runs_unprivileged("ambrel")) GTEST_SKIP() << "nobody cannot run the built program here";
    temp_dir dir;
    dir.write("LOCKED/X.TXT", "x");
    const pty_options options = unprivileged_session_in(dir);
    // Writable, so not read-only, but not searchable.
    ASSERT_EQ(::chmod((dir.path() + "/LOCKED").c_str(), 0600), 0);
    pty_session session(options);
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1.  <LOCKED")) << session.transcript();
    session.send("DY");
    ASSERT_TRUE(session.expect("Y\a\r\nCan't chdir to \"LOCKED\"!\r\n\r\n   1.  <LOCKED"))
        << session.transcript();
    ASSERT_EQ(::chmod((dir.path() + "/LOCKED").c_str(), 0755), 0);
    EXPECT_TRUE(exists(dir.path() + "/LOCKED/X.TXT"));
    quit(session);
}

TEST(EraseFiles, TaggedFilesWithoutQuestionsLowerTheTotals) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    dir.write("B.TXT", std::string(2049, 'b'));
    dir.write("C.TXT", "c");
    dir.write("D.TXT", "d");
    dir.mkdir("E.TXT");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n")) << session.transcript();
    session.send("TTT");
    ASSERT_TRUE(session.expect("Tagged files =      8K (     5K).\r\n   4. C:D"))
        << session.transcript();
    session.send("E");
    ASSERT_TRUE(session.expect("E\r\n  Erase tagged or untagged files (T/U)? "))
        << session.transcript();
    session.send("t");
    ASSERT_TRUE(session.expect("t\r\n  Do you wish to be prompted (Y/N/A)? "))
        << session.transcript();
    session.send("n");
    ASSERT_TRUE(
        session.expect("n\r\n"
                       "Deleting --> C:A       .TXT  \r\n"
                       "Deleting --> C:B       .TXT  \r\n"
                       "Deleting --> C:C       .TXT  \r\n"
                       "\r\n   1. C:D"));
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
        EXPECT_FALSE(exists(dir.path() + "/" + name));
    // The three files left the directory total and the tag totals.
    session.send("?");
    ASSERT_TRUE(session.expect("Drive C:????????.???   2K in 2 files. ")) << session.transcript();
    ASSERT_TRUE(session.expect("  0  Tagged files =      0K (     0K).")) << session.transcript();
    session.send("T");
    ASSERT_TRUE(session.expect("T  Tagged files =      2K (     1K).\r\n   2.  <E"))
        << session.transcript();
    quit(session);
    EXPECT_TRUE(exists(dir.path() + "/D.TXT"));
}

TEST(EraseFiles, UntaggedWithQuestionsTakesDoneEntriesButNoDirectories) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    dir.write("B.TXT", "b");
    dir.write("C.TXT", "c");
    dir.mkdir("DIR");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n")) << session.transcript();
    // A is copied by M, which leaves it done ("#"); then B is tagged.
    session.send("TM");
    ASSERT_TRUE(session.expect("Copy to drive? ")) << session.transcript();
    session.send("DIR\r");
    ASSERT_TRUE(session.expect("Copying  --> C:A       .TXT to DIR\\A.TXT\r\n\r\n   2. C:B"))
        << session.transcript();
    session.send("T");
    ASSERT_TRUE(session.expect("   3. C:C")) << session.transcript();
    session.send("EUY");
    ASSERT_TRUE(session.expect("(Y/N/A)? Y\r\nDeleting --> C:A       .TXT    Delete file? "))
        << session.transcript();
    session.send("Y");
    ASSERT_TRUE(session.expect("Y\r\nDeleting --> C:C       .TXT    Delete file? "))
        << session.transcript();
    session.send("N");
    // B (tagged) and DIR are not offered; C stays, and entry 3 is now DIR.
    ASSERT_TRUE(session.expect("N\r\n\r\n   3.  <DIR")) << session.transcript();
    quit(session);
    EXPECT_FALSE(exists(dir.path() + "/A.TXT"));
    EXPECT_TRUE(exists(dir.path() + "/B.TXT"));
    EXPECT_TRUE(exists(dir.path() + "/C.TXT"));
    EXPECT_TRUE(exists(dir.path() + "/DIR/A.TXT"));
}

TEST(EraseFiles, OtherAnswersDeleteNothing) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    dir.write("B.TXT", "b");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n")) << session.transcript();
    session.send("T");
    ASSERT_TRUE(session.expect("   2. C:B")) << session.transcript();
    // "A" at the second question, then a key that is neither T nor U at the first.
    session.send("ETA");
    ASSERT_TRUE(session.expect("(Y/N/A)? A\r\n   2. C:B")) << session.transcript();
    session.send("EX");
    ASSERT_TRUE(session.expect("(T/U)? X\r\n   2. C:B")) << session.transcript();
    quit(session);
    EXPECT_TRUE(exists(dir.path() + "/A.TXT"));
    EXPECT_TRUE(exists(dir.path() + "/B.TXT"));
}

}  // namespace
