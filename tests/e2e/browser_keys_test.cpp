// The browser's keys: stepping and wrapping, tagging by hand and by wildcard,
// jump, log, space, the continuation indent, lower case, the empty listing and
// the shell escape.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/browser_e2e_support.h"

using namespace browser_e2e;

namespace {

void quit(pty_session& session) {
    session.send("X");
    EXPECT_EQ(session.wait_exit(), 0);
}

// A.TXT (1 byte), B.TXT (2049 bytes), C.DAT (empty) and a directory D.TXT.
void make_tag_files(const temp_dir& dir) {
    dir.write("A.TXT", "x");
    dir.write("B.TXT", std::string(2049, 'x'));
    dir.write("C.DAT");
    dir.mkdir("D.TXT");
}

TEST(stepping, enter_and_b_wrap_with_an_empty_line) {
    temp_dir dir;
    dir.write("A.TXT", "x");
    dir.write("B.TXT", "x");
    dir.write("C.TXT", "x");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1. C:A"));
    session.send(" ");
    ASSERT_TRUE(session.expect(" \r\n   2. C:B"));
    session.send("\r");
    ASSERT_TRUE(session.expect("\r\n   3. C:C"));
    session.send("\r");  // past the last: an empty line, then entry 1
    ASSERT_TRUE(session.expect("\r\n\r\n   1. C:A"));
    session.send("B");  // before the first: an empty line, then entry 3
    ASSERT_TRUE(session.expect("B\r\n\r\n   3. C:C"));
    session.send("B");
    ASSERT_TRUE(session.expect("B\r\n   2. C:B"));
    session.send("K");  // no command: the same entry again
    ASSERT_TRUE(session.expect("K\r\n   2. C:B"));
    // Arrow keys are extended keys: no command, and their scan codes (those of
    // P, K and M for down, left and right) are not taken as keys either.
    session.send("\x1b[B");
    ASSERT_TRUE(session.expect("\r\n   2. C:B"));
    session.send("\x1b[D\x1b[C");
    ASSERT_TRUE(session.expect("\r\n   2. C:B"));
    ASSERT_TRUE(session.expect("\r\n   2. C:B       .TXT      2K : "));
    EXPECT_EQ(session.settle(200), "");
    quit(session);
}

TEST(tagging, by_hand_with_totals) {
    temp_dir dir;
    make_tag_files(dir);
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    // 1 byte adds 2 K and 1 K; 2049 bytes add 4 K and 3 K; an empty file adds nothing.
    session.send("T");
    ASSERT_TRUE(session.expect("T  Tagged files =      2K (     1K).\r\n   2. C:B"));
    session.send("T");
    ASSERT_TRUE(session.expect("T  Tagged files =      6K (     4K).\r\n   3. C:C"));
    session.send("T");
    ASSERT_TRUE(session.expect("T  Tagged files =      6K (     4K).\r\n   4.  <D"));
    // A directory is never tagged, prints nothing, and the view still moves on.
    session.send("T");
    ASSERT_TRUE(session.expect("T\r\n\r\n   1. C:A       .TXT      2K :*"));
    session.send("T");  // already tagged: the totals stay
    ASSERT_TRUE(
        session.expect("T  Tagged files =      6K (     4K).\r\n   2. C:B       .TXT      4K :*"));
    session.send("U");
    ASSERT_TRUE(
        session.expect("U  Tagged files =      2K (     1K).\r\n   3. C:C       .DAT      0K :*"));
    session.send("U");
    ASSERT_TRUE(session.expect(
        "U  Tagged files =      2K (     1K).\r\n   4.  <D       \x1b[7m.\x1b[0mTXT>        : "));
    session.send("U");  // untagging a directory: nothing
    ASSERT_TRUE(session.expect("U\r\n\r\n   1. C:A       .TXT      2K :*"));
    quit(session);
}

TEST(tagging, wildcard_progress_lines_and_untag_with_bang) {
    temp_dir dir;
    make_tag_files(dir);
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("W*.TXT\r");
    // The directory D.TXT matches the pattern but is passed over.
    ASSERT_TRUE(
        session.expect("W  Tag what? *.TXT\r\n"
                       "\r\nTagging --> C: A       .TXT     Tagged files =      2K (     1K)."
                       "\r\nTagging --> C: B       .TXT     Tagged files =      6K (     4K)."
                       "\r\n\r\n   1. C:A       .TXT      2K :*"));
    session.send("w!*.*\r");
    // Every file is listed, also one that was not tagged.
    ASSERT_TRUE(
        session.expect("w  Tag what? !*.*\r\n"
                       "\r\nUntagging --> C: A       .TXT     Tagged files =      4K (     3K)."
                       "\r\nUntagging --> C: B       .TXT     Tagged files =      0K (     0K)."
                       "\r\nUntagging --> C: C       .DAT     Tagged files =      0K (     0K)."
                       "\r\n\r\n   1. C:A       .TXT      2K : "));
    session.send("W*.COM\r");  // nothing matches: only the closing line break
    ASSERT_TRUE(session.expect("W  Tag what? *.COM\r\n\r\n\r\n   1. C:A"));
    session.send("W\x1b");  // a cancelled line ends the command
    ASSERT_TRUE(session.expect("W  Tag what? \r\n\r\n   1. C:A"));
    session.send("A");  // nothing handled by a mass command yet: nothing to retag
    ASSERT_TRUE(session.expect("A\r\n\r\n   1. C:A       .TXT      2K : "));
    EXPECT_EQ(session.settle(200), "");
    quit(session);
}

TEST(tagging, abort_key_stops_the_walk) {
    temp_dir dir;
    make_tag_files(dir);
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("W*.*\rx");  // the x waits while the walk starts
    ASSERT_TRUE(session.expect(
        "W  Tag what? *.*\r\n\r\n\a--Aborted--\r\n\r\n   1. C:A       .TXT      2K : "));
    EXPECT_EQ(session.transcript().find("agging -->"), std::string::npos);
    quit(session);
}

TEST(tagging, retag_after_a_mass_copy) {
    temp_dir dir;
    dir.write("A.TXT", "x");
    dir.write("B.TXT", std::string(2049, 'x'));
    dir.write("C.TXT", std::string(5000, 'x'));
    dir.write("D.DAT", "x");
    dir.mkdir("OUT");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("W*.TXT\r");
    ASSERT_TRUE(session.expect("Tagged files =     12K (     9K).\r\n\r\n   1. C:A"));
    session.send("MOUT\r");
    ASSERT_TRUE(session.expect(
        "Copying  --> C:C       .TXT to OUT\\C.TXT\r\n\r\n   1. C:A       .TXT      2K :#"));
    session.send("?");  // handled entries are no longer counted
    ASSERT_TRUE(session.expect("  0  Tagged files =      0K (     0K)."));
    session.send("A");
    ASSERT_TRUE(
        session.expect("A"
                       "\r\nRetagging --> C: A       .TXT     Tagged files =      2K (     1K)."
                       "\r\nRetagging --> C: B       .TXT     Tagged files =      6K (     4K)."
                       "\r\nRetagging --> C: C       .TXT     Tagged files =     12K (     9K)."
                       "\r\n\r\n   1. C:A       .TXT      2K :*"));
    quit(session);
}

TEST(recovery, abandoned_command_shows_the_same_entry) {
    temp_dir dir;
    dir.write("A.TXT", "x");
    dir.write("B.TXT", "x");
    dir.mkdir("SUB");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send(" C");
    session.send("NOPE\\X.TXT\r");  // message 5 abandons the copy
    ASSERT_TRUE(session.expect(
        "\a\r\nCan't create file \"NOPE\\X.TXT\".\r\n\r\n   2. C:B       .TXT      2K : "));
    session.send("?");  // still in the directory shown
    ASSERT_TRUE(session.expect("memory buffer.\r\n"));
    std::string after = session.transcript().substr(session.transcript().find("Can't create"));
    EXPECT_TRUE(has_status(after, "C:\\", "C:????????.???", 4, 3));
    quit(session);
}

TEST(keys, lower_case_work_as_capitals) {
    temp_dir dir;
    dir.write("A.TXT", "x");
    dir.write("B.TXT", "x");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("t");
    ASSERT_TRUE(session.expect("t  Tagged files =      2K (     1K).\r\n   2. C:B"));
    session.send("b");
    ASSERT_TRUE(session.expect("b\r\n   1. C:A       .TXT      2K :*"));
    session.send("u");
    ASSERT_TRUE(session.expect("u  Tagged files =      0K (     0K).\r\n   2. C:B"));
    session.send("j1\r");
    ASSERT_TRUE(session.expect("j  Number to jump to (or +rel) ? 1\r\n\r\n   1. C:A"));
    session.send("sc\r");
    ASSERT_TRUE(session.expect("s  Which drive? c\r\n\r\n"));
    ASSERT_TRUE(session.expect("K remaining on drive C:\r\n\r\n   1. C:A"));
    session.send("w\x1b");
    ASSERT_TRUE(session.expect("w  Tag what? \r\n\r\n   1. C:A"));
    session.send("i");
    ASSERT_TRUE(session.expect("i  Timestamps are On."));
    session.send("x");
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST(keys, q_asks_squeeze_or_unsqueeze_and_any_other_answer_cancels) {
    temp_dir dir;
    dir.write("A.TXT", "x");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("qN");
    ASSERT_TRUE(session.expect("q  Squeeze or Unsqueeze? N\r\n   1. C:A       .TXT      2K : "));
    EXPECT_EQ(session.settle(200), "");
    quit(session);
}

TEST(keys, continuation_indent_only_before_commands_that_print) {
    temp_dir dir;
    dir.write("A.TXT", "x");
    dir.write("B.TXT", "x");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("I");
    ASSERT_TRUE(session.expect("I  Timestamps are On.\r\n   1. C:A"));
    session.send("J");
    ASSERT_TRUE(session.expect("J\r\n      Number to jump to (or +rel) ? "));
    session.send("2\r");
    ASSERT_TRUE(session.expect("2\r\n\r\n   2. C:B"));
    session.send(" ");  // Enter, space, ? and B print no indent
    ASSERT_TRUE(session.expect(" \r\n\r\n   1. C:A"));
    session.send("B");
    ASSERT_TRUE(session.expect("B\r\n\r\n   2. C:B"));
    session.send("?");
    ASSERT_TRUE(session.expect("?\r\n\x1b[H\x1b[2J"));
    quit(session);
}

TEST(navigation, jump_by_number_and_step) {
    temp_dir dir;
    for (char c = 'A'; c <= 'J'; ++c) dir.write(std::string(1, c) + ".TXT", "x");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("J4\r");
    ASSERT_TRUE(session.expect("\r\n   4. C:D"));
    session.send("J-5\r");  // from entry 4, five back wraps to entry 9
    ASSERT_TRUE(session.expect("\r\n   9. C:I"));
    session.send("J+2\r");  // 9 + 2 is entry 11: wraps to entry 1
    ASSERT_TRUE(session.expect("\r\n   1. C:A"));
    session.send("J-22\r");  // still outside after one wrap: unchanged
    ASSERT_TRUE(session.expect("\r\n   1. C:A"));
    session.send("Jabc\r");  // letters count as 0: the last entry
    ASSERT_TRUE(session.expect("\r\n  10. C:J"));
    session.send("J\r");  // an empty answer changes nothing
    ASSERT_TRUE(session.expect("J  Number to jump to (or +rel) ? \r\n\r\n  10. C:J"));
    quit(session);
}

TEST(navigation, log_to_parent_mask_and_drive) {
    temp_dir dir;
    dir.write("TOP.TXT", "x");
    dir.write("TOP.DAT", "x");
    dir.write("SUB/IN.TXT", "x");
    temp_dir other;
    other.write("ON_D.TXT", "x");
    pty_options options = session_in(dir);
    options.cwd = dir.path() + "/SUB";
    add_drive(options, 'D', other.path());
    pty_session session(options);
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1.  <.       "));
    session.send("L..\r");
    ASSERT_TRUE(
        session.expect("L  New drive/mask? ..\r\n\r\nAMBREL 3 - Version 1.019  04/21/87\r\n"));
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1.  <SUB     "));
    EXPECT_TRUE(has_status(session.transcript(), "C:\\", "C:????????.???", 4, 3));

    session.send("J3\r");
    ASSERT_TRUE(session.expect("\r\n   3. C:TOP     .TXT"));
    session.send("T");
    ASSERT_TRUE(session.expect("T  Tagged files =      2K (     1K).\r\n\r\n   1.  <SUB"));
    // The same directory with a mask: back to entry 1, and the tags start afresh.
    session.send("l*.TXT\r");
    ASSERT_TRUE(session.expect("\r\nAMBREL 3 - Version"));
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1. C:TOP     .TXT      2K : "));
    EXPECT_TRUE(has_status(session.transcript(), "C:\\", "C:????????.TXT", 2, 1));
    session.send("?");
    ASSERT_TRUE(session.expect("K free.\r\n  0  Tagged files =      0K (     0K)."));

    session.send("LD:\r");
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1. D:ON_D    .TXT"));
    EXPECT_TRUE(has_status(session.transcript(), "D:\\", "D:????????.???", 2, 1));

    session.send("L\x1b");  // a cancelled answer: no reload, no banner
    ASSERT_TRUE(session.expect("L  New drive/mask? \r\n\r\n   1. D:ON_D"));
    quit(session);
}

TEST(navigation, space_of_any_drive) {
    temp_dir dir;
    dir.write("A.TXT", "x");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("SC\r");
    ASSERT_TRUE(session.expect("S  Which drive? C\r\n\r\n"));
    ASSERT_TRUE(session.expect("K remaining on drive C:\r\n\r\n   1. C:A"));
    session.send("S5\r");  // not a letter: nothing
    ASSERT_TRUE(session.expect("S  Which drive? 5\r\n\r\n   1. C:A"));
    EXPECT_EQ(session.transcript().find("remaining", session.transcript().find("? 5")),
              std::string::npos);
    quit(session);
}

TEST(no_files, every_key_but_x_leads_back) {
    temp_dir dir;
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n\r\nNo files."));
    EXPECT_TRUE(has_status(session.transcript(), "C:\\", "C:????????.???", 0, 0));
    // Unbound keys, and keys whose commands need an entry, do nothing here.
    for (const char* key : {"K", "F", ".", "T", "W", "Z"}) {
        session.send(key);
        ASSERT_TRUE(session.expect(std::string(key) + "\r\nNo files.")) << key;
    }
    // Delete is an extended key whose scan code is the code of S: no command here either.
    session.send("\x1b[3~");
    ASSERT_TRUE(session.expect("\r\nNo files."));
    EXPECT_EQ(session.settle(200), "");
    EXPECT_EQ(session.transcript().find("Which drive?"), std::string::npos);
    session.send("?");
    ASSERT_TRUE(session.expect("?\r\n\x1b[H\x1b[2J"));
    ASSERT_TRUE(session.expect("memory buffer.\r\n\r\nNo files."));
    session.send("sc\r");
    ASSERT_TRUE(session.expect("K remaining on drive C:\r\n\r\nNo files."));
    session.send("L*.*\r");
    ASSERT_TRUE(session.expect("\r\nAMBREL 3 - Version"));
    ASSERT_TRUE(session.expect("K free.\r\n\r\nNo files."));
    dir.write("NEW.TXT", "x");  // the next load finds an entry: the listing starts
    session.send("L*.*\r");
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1. C:NEW     .TXT      2K : "));
    session.send("x");
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST(shell_escape, under_concurrent_41_does_nothing) {
    temp_dir dir;
    dir.write("A.TXT", "x");
    pty_options options = session_in(dir);
    options.env["OS"] = "CPCDOS 4.1";
    options.env["COMSPEC"] = "/bin/true";
    pty_session session(options);
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("!");
    ASSERT_TRUE(session.expect("!\r\n   1. C:A"));
    EXPECT_EQ(session.transcript().find("Type EXIT"), std::string::npos);
    quit(session);
}

TEST(shell_escape, missing_shell_reports_memory_and_continues) {
    temp_dir dir;
    dir.write("A.TXT", "x");
    dir.write("B.TXT", "x");
    pty_options options = session_in(dir);
    options.env["COMSPEC"] = dir.path() + "/no-such-shell";
    pty_session session(options);
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send(" ");
    session.send("!");
    ASSERT_TRUE(session.expect(
        "!\r\nType EXIT to return to ambl.\r\n\a\r\nSorry - not enough memory\r\n\r\n   2. C:B"));
    session.send("?");  // the copy buffer was taken again
    ASSERT_TRUE(session.expect("    63K used for memory buffer.\r\n"));
    quit(session);
}

TEST(shell_escape, shell_runs_and_the_browser_comes_back) {
    temp_dir dir;
    dir.write("SUB/A.TXT", "x");
    std::string shell = dir.write("bin/where", "#!/bin/sh\necho \"SHELL-IN $(pwd -P)\"\n");
    ::chmod(shell.c_str(), 0755);
    pty_options options = session_in(dir);
    options.cwd = dir.path() + "/SUB";
    options.env["COMSPEC"] = shell;
    pty_session session(options);
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("!");
    // The shell starts in the directory shown.
    const std::string sub = std::filesystem::canonical(dir.path() + "/SUB").string();
    ASSERT_TRUE(session.expect("!\r\nType EXIT to return to ambl.\r\nSHELL-IN " + sub +
                               "\r\n\r\n   1.  <."));
    session.send("?");
    ASSERT_TRUE(session.expect("memory buffer.\r\n"));
    std::string after = session.transcript().substr(session.transcript().find("Type EXIT"));
    EXPECT_TRUE(has_status(after, "C:\\SUB", "C:????????.???", 2, 3));
    EXPECT_EQ(after.find("Sorry"), std::string::npos);
    quit(session);
}

}  // namespace
