// R, Y and "." end to end: renaming in place and away, attributes of the tagged
// files, and new directories, in real temporary trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <string>

#include "e2e/commands_e2e_support.h"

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

TEST(RenameEntry, InPlaceKeepsTheTagAndSorts) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    dir.write("M.TXT", "m");
    dir.write("Z.TXT", "z");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("TB");
    ASSERT_TRUE(session.expect("\r\n   1. C:A       .TXT      2K :*")) << session.transcript();
    session.send("R");
    ASSERT_TRUE(session.expect("R  New name? ")) << session.transcript();
    // The host keeps the name as typed; the entry moves to its sorted place and
    // the view shows what now holds entry 1.
    session.send("zz.txt\r");
    ASSERT_TRUE(session.expect("zz.txt\r\n\r\n   1. C:M       .TXT")) << session.transcript();
    session.send("J3\r");
    ASSERT_TRUE(session.expect("\r\n   3. C:ZZ      .TXT      2K :*")) << session.transcript();
    EXPECT_TRUE(exists(dir.path() + "/zz.txt"));
    EXPECT_FALSE(exists(dir.path() + "/A.TXT"));

    // A taken name is refused and the table stays.
    session.send("RM.TXT\r");
    ASSERT_TRUE(session.expect("M.TXT\r\n\a\r\n  File cannot be renamed!\r\n   3. C:ZZ"))
        << session.transcript();
    // An empty answer does nothing.
    session.send("R\r");
    ASSERT_TRUE(session.expect("R  New name? \r\n\r\n   3. C:ZZ")) << session.transcript();
    quit(session);
}

TEST(RenameEntry, ALongNameIsCutAsDosCutsIt) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1. C:A"));
    session.send("Rlongername.text\r");
    ASSERT_TRUE(session.expect("longername.text\r\n\r\n   1. C:")) << session.transcript();
    // The 8.3 name DOS would make, in the case typed: the name in the table reaches the file.
    const std::string line = session.settle();
    EXPECT_EQ(line.find("LONGERNA.TEX"), 0u) << line;
    EXPECT_TRUE(exists(dir.path() + "/longerna.tex"));
    session.send("DY");
    ASSERT_TRUE(session.expect("Delete file? Y\r\nNo files.")) << session.transcript();
    EXPECT_FALSE(exists(dir.path() + "/longerna.tex"));
    quit(session);
}

TEST(RenameEntry, AwayReloadsWithTheWholeMask) {
    temp_dir dir;
    dir.write("SUB/A.TXT", "a");
    dir.write("SUB/B.TXT", "b");
    dir.write("SUB/C.DAT", "c");
    pty_options options = session_in_sub(dir, "SUB");
    options.args = {"*.TXT"};
    pty_session session(options);
    ASSERT_TRUE(session.expect("Drive C:????????.TXT   4K in 2 files. ")) << session.transcript();
    ASSERT_TRUE(session.expect("\r\n   1. C:A"));
    session.send("R..\\moved.txt\r");
    // Read again with "*.*": the dot entries and C.DAT show, A.TXT is gone.
    ASSERT_TRUE(session.expect("moved.txt\r\n\r\n   1.  <.")) << session.transcript();
    session.send("?");
    ASSERT_TRUE(session.expect("Drive C:????????.???   4K in 4 files. ")) << session.transcript();
    EXPECT_TRUE(exists(dir.path() + "/moved.txt"));

    // The last entry moved away: the view starts again at entry 1.
    session.send("J4\r");
    ASSERT_TRUE(session.expect("\r\n   4. C:C       .DAT")) << session.transcript();
    session.send("R\\C.DAT\r");
    ASSERT_TRUE(session.expect("C.DAT\r\n\r\n   1.  <.")) << session.transcript();
    session.send("J4\r");  // three entries left: nothing to jump to
    ASSERT_TRUE(session.expect("\r\n   1.  <.")) << session.transcript();
    quit(session);
    EXPECT_TRUE(exists(dir.path() + "/C.DAT"));
}

TEST(RenameEntry, ADriveStandingInTheRenamedDirectoryFollowsIt) {
    // C and D show the same tree; D stands in SUB\DEEP when C renames SUB.
    temp_dir dir;
    dir.mkdir("SUB/DEEP");
    pty_options options = session_in(dir);
    add_drive(options, 'D', dir.path());
    pty_session session(options);
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("LD:SUB\\DEEP\r");
    ASSERT_TRUE(session.expect("Current directory is D:\\SUB\\DEEP")) << session.transcript();
    session.send("LC:\r");
    ASSERT_TRUE(session.expect("\r\n   1.  <SUB")) << session.transcript();
    session.send("RNEW\r");
    ASSERT_TRUE(session.expect("\r\n   1.  <NEW")) << session.transcript();
    session.send("LD:\r");
    ASSERT_TRUE(session.expect("Current directory is D:\\NEW\\DEEP")) << session.transcript();
    quit(session);
}

TEST(SetAttributes, LettersOnTheTaggedFiles) {
    temp_dir dir;
    const std::string a = dir.write("A.TXT", "a");
    const std::string b = dir.write("B.TXT", std::string(2049, 'b'));
    const std::string c = dir.write("C.TXT", "c");
    if (!set_dos_attributes(c, "0x24")) GTEST_SKIP() << "no user attributes on this file system";
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));

    // Nothing tagged: only the closing line break.
    session.send("Yrh\r");
    ASSERT_TRUE(session.expect("or None)? rh\r\n\r\n\r\n   1. C:A")) << session.transcript();

    session.send("TTB");
    ASSERT_TRUE(session.expect("Tagged files =      6K (     4K).")) << session.transcript();
    session.send("Yrh\r");
    ASSERT_TRUE(
        session.expect("rh\r\n"
                       "\r\nSetting --> C: A       .TXT to rh  "
                       "\r\nSetting --> C: B       .TXT to rh  "
                       "\r\n\r\n   2. C:B"))
        << session.transcript();
    // Read-only and hidden with the archive bit; both done, and out of the totals.
    EXPECT_FALSE(writable(a));
    EXPECT_EQ(kept_attributes(a), 0x22);
    EXPECT_FALSE(writable(b));
    EXPECT_EQ(kept_attributes(b), 0x22);
    session.send("I");
    ASSERT_TRUE(session.expect("    2049 .RH. ")) << session.transcript();
    ASSERT_TRUE(session.expect(":#")) << session.transcript();
    session.send("?");
    ASSERT_TRUE(session.expect("  0  Tagged files =      0K (     0K).")) << session.transcript();

    // "None" gives the archive bit alone; "A" alone clears only the archive bit.
    session.send("A");
    ASSERT_TRUE(session.expect("Retagging --> C: B")) << session.transcript();
    // Keys typed while the walk runs are its abort check's to read: wait for its end.
    ASSERT_TRUE(session.expect("\r\n\r\n   2. C:B")) << session.transcript();
    session.send("YNone\r");
    ASSERT_TRUE(session.expect("Setting --> C: B       .TXT to None  \r\n\r\n   2. C:B"))
        << session.transcript();
    EXPECT_TRUE(writable(a));
    EXPECT_EQ(kept_attributes(a), 0x20);
    EXPECT_EQ(kept_attributes(b), 0x20);
    session.send(" T");  // C tagged
    ASSERT_TRUE(session.expect("Tagged files =      2K (     1K).")) << session.transcript();
    session.send("Ya\r");
    ASSERT_TRUE(session.expect("Setting --> C: C       .TXT to a  \r\n\r\n   1. C:A"))
        << session.transcript();
    EXPECT_EQ(kept_attributes(c), 0x04);
    EXPECT_EQ(kept_attributes(a), 0x20);
    quit(session);
}

TEST(MakeDirectory, HereElsewhereAndTaken) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    dir.mkdir("SUB");
    dir.write("Z.TXT", "z");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send(".");
    ASSERT_TRUE(session.expect(".  New directory name? ")) << session.transcript();
    // Added at its sorted place; the view keeps its number.
    session.send("m\r");
    ASSERT_TRUE(session.expect("m\r\n\r\n   1. C:A")) << session.transcript();
    EXPECT_TRUE(is_dir(dir.path() + "/m"));
    session.send(" ");
    ASSERT_TRUE(session.expect("\r\n   2.  <M       \x1b[7m.\x1b[0m   >")) << session.transcript();
    // Into another directory: made there, the table stays.
    session.send(".sub\\inner\r");
    ASSERT_TRUE(session.expect("sub\\inner\r\n\r\n   2.  <M")) << session.transcript();
    EXPECT_TRUE(is_dir(dir.path() + "/SUB/inner"));
    session.send("J4\r");
    ASSERT_TRUE(session.expect("\r\n   4. C:Z")) << session.transcript();
    // A name that exists: message 15 with the name as typed.
    session.send(".Sub\r");
    ASSERT_TRUE(session.expect("Sub\r\n\a\r\nCan't create directory \"Sub\".\r\n\r\n   4. C:Z"))
        << session.transcript();
    quit(session);
}

}  // namespace
