// R, Y and "." end to end: renaming in place and away, attributes of the tagged
// files, and new directories, in real temporary trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <string>

#include "support/commands_e2e_support.h"
#include "support/dialog.h"

using namespace commands_e2e;

namespace {

// The hidden, system and archive bits the host layer keeps for a file; a file
// without stored bits has the archive bit alone.
int kept_attributes(const std::string& path) {
    char value[32] = {};
    const ssize_t length = ::getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    if (length <= 0) return 0x20;
    return static_cast<int>(std::strtol(value, nullptr, 16)) & 0x26;
}

bool writable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) != 0;
}

TEST(rename_entry, in_place_keeps_the_tag_and_sorts) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    dir.write("M.TXT", "m");
    dir.write("Z.TXT", "z");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    // The host keeps the name as typed; the entry moves to its sorted place and
    // the view shows what now holds entry 1.
    ASSERT_TRUE(run_dialog(session, {{"TB", "\r\n   1. C:A       .TXT      2K :*"},
                                     {"R", "R  New name? "},
                                     {"zz.txt\r", "zz.txt\r\n\r\n   1. C:M       .TXT"},
                                     {"J3\r", "\r\n   3. C:ZZ      .TXT      2K :*"}}));
    EXPECT_TRUE(exists(dir.path() + "/zz.txt"));
    EXPECT_FALSE(exists(dir.path() + "/A.TXT"));

    // A taken name is refused and the table stays; an empty answer does nothing.
    ASSERT_TRUE(
        run_dialog(session, {{"RM.TXT\r", "M.TXT\r\n\a\r\n  File cannot be renamed!\r\n   3. C:ZZ"},
                             {"R\r", "R  New name? \r\n\r\n   3. C:ZZ"}}));
    quit(session);
}

TEST(rename_entry, a_long_name_is_cut_as_dos_cuts_it) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1. C:A"));
    ASSERT_TRUE(run_dialog(session, {{"Rlongername.text\r", "longername.text\r\n\r\n   1. C:"}}));
    // The 8.3 name DOS would make, in the case typed: the name in the table reaches the file.
    const std::string line = session.settle();
    EXPECT_EQ(line.find("LONGERNA.TEX"), 0u) << line;
    EXPECT_TRUE(exists(dir.path() + "/longerna.tex"));
    ASSERT_TRUE(run_dialog(session, {{"DY", "Delete file? Y\r\nNo files."}}));
    EXPECT_FALSE(exists(dir.path() + "/longerna.tex"));
    quit(session);
}

TEST(rename_entry, away_reloads_with_the_whole_mask) {
    temp_dir dir;
    dir.write("SUB/A.TXT", "a");
    dir.write("SUB/B.TXT", "b");
    dir.write("SUB/C.DAT", "c");
    pty_options options = session_in_sub(dir, "SUB");
    options.args = {"*.TXT"};
    pty_session session(options);
    ASSERT_TRUE(session.expect("Drive C:????????.TXT   4K in 2 files. ")) << session.transcript();
    ASSERT_TRUE(session.expect("\r\n   1. C:A"));
    // Read again with "*.*": the dot entries and C.DAT show, A.TXT is gone.
    ASSERT_TRUE(run_dialog(session, {{"R..\\moved.txt\r", "moved.txt\r\n\r\n   1.  <."},
                                     {"?", "Drive C:????????.???   4K in 4 files. "}}));
    EXPECT_TRUE(exists(dir.path() + "/moved.txt"));

    // The last entry moved away: the view starts again at entry 1.
    ASSERT_TRUE(run_dialog(session, {{"J4\r", "\r\n   4. C:C       .DAT"},
                                     {"R\\C.DAT\r", "C.DAT\r\n\r\n   1.  <."},
                                     // Three entries left: nothing to jump to.
                                     {"J4\r", "\r\n   1.  <."}}));
    quit(session);
    EXPECT_TRUE(exists(dir.path() + "/C.DAT"));
}

TEST(rename_entry, a_drive_standing_in_the_renamed_directory_follows_it) {
    // C and D show the same tree; D stands in SUB\DEEP when C renames SUB.
    temp_dir dir;
    dir.mkdir("SUB/DEEP");
    pty_options options = session_in(dir);
    add_drive(options, 'D', dir.path());
    pty_session session(options);
    ASSERT_TRUE(session.expect("K free.\r\n"));
    ASSERT_TRUE(run_dialog(session, {{"LD:SUB\\DEEP\r", "Current directory is D:\\SUB\\DEEP"},
                                     {"LC:\r", "\r\n   1.  <SUB"},
                                     {"RNEW\r", "\r\n   1.  <NEW"},
                                     {"LD:\r", "Current directory is D:\\NEW\\DEEP"}}));
    quit(session);
}

TEST(set_attributes, letters_on_the_tagged_files) {
    temp_dir dir;
    const std::string a = dir.write("A.TXT", "a");
    const std::string b = dir.write("B.TXT", std::string(2049, 'b'));
    const std::string c = dir.write("C.TXT", "c");
    if (!set_dos_attributes(c, "0x24")) GTEST_SKIP() << "no user attributes on this file system";
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));

    ASSERT_TRUE(run_dialog(session, {// Nothing tagged: only the closing line break.
                                     {"Yrh\r", "or None)? rh\r\n\r\n\r\n   1. C:A"},
                                     {"TTB", "Tagged files =      6K (     4K)."},
                                     {"Yrh\r",
                                      "rh\r\n"
                                      "\r\nSetting --> C: A       .TXT to rh  "
                                      "\r\nSetting --> C: B       .TXT to rh  "
                                      "\r\n\r\n   2. C:B"}}));
    // Read-only and hidden with the archive bit; both done, and out of the totals.
    EXPECT_FALSE(writable(a));
    EXPECT_EQ(kept_attributes(a), 0x22);
    EXPECT_FALSE(writable(b));
    EXPECT_EQ(kept_attributes(b), 0x22);
    ASSERT_TRUE(run_dialog(
        session,
        {{"I", "    2049 .RH. "}, {"", ":#"}, {"?", "  0  Tagged files =      0K (     0K)."}}));

    // "None" gives the archive bit alone; "A" alone clears only the archive bit.
    ASSERT_TRUE(run_dialog(
        session, {{"A", "Retagging --> C: B"},
                  // Keys typed while the walk runs are its abort check's to read: wait for its end.
                  {"", "\r\n\r\n   2. C:B"},
                  {"YNone\r", "Setting --> C: B       .TXT to None  \r\n\r\n   2. C:B"}}));
    EXPECT_TRUE(writable(a));
    EXPECT_EQ(kept_attributes(a), 0x20);
    EXPECT_EQ(kept_attributes(b), 0x20);
    ASSERT_TRUE(
        run_dialog(session, {{" T", "Tagged files =      2K (     1K)."},  // C tagged
                             {"Ya\r", "Setting --> C: C       .TXT to a  \r\n\r\n   1. C:A"}}));
    EXPECT_EQ(kept_attributes(c), 0x04);
    EXPECT_EQ(kept_attributes(a), 0x20);
    quit(session);
}

TEST(make_directory, here_elsewhere_and_taken) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    dir.mkdir("SUB");
    dir.write("Z.TXT", "z");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    // Added at its sorted place; the view keeps its number.
    ASSERT_TRUE(
        run_dialog(session, {{".", ".  New directory name? "}, {"m\r", "m\r\n\r\n   1. C:A"}}));
    EXPECT_TRUE(is_dir(dir.path() + "/m"));
    // Into another directory: made there, the table stays.
    ASSERT_TRUE(run_dialog(session, {{" ", "\r\n   2.  <M       \x1b[7m.\x1b[0m   >"},
                                     {".sub\\inner\r", "sub\\inner\r\n\r\n   2.  <M"}}));
    EXPECT_TRUE(is_dir(dir.path() + "/SUB/inner"));
    // A name that exists: message 15 with the name as typed.
    ASSERT_TRUE(run_dialog(
        session, {{"J4\r", "\r\n   4. C:Z"},
                  {".Sub\r", "Sub\r\n\a\r\nCan't create directory \"Sub\".\r\n\r\n   4. C:Z"}}));
    quit(session);
}

}  // namespace
