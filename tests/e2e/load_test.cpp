// Start-up loads the directory named by the first command-line argument.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using e2e::on_terminal;

struct two_drives {
    temp_dir c;
    temp_dir a;
    two_drives() {
        c.write("ROOT.TXT", "root");
        c.write("TOOL.COM", "c");
        c.write("SUB/INNER.C", std::string(5000, 'i'));
        a.write("PROG.COM", std::string(3000, 'p'));
        a.write("OTHER.COM", "o");
        a.write("README.TXT", "r");
    }
    pty_options options(std::vector<std::string> args) const {
        pty_options o = options_in(c);
        e2e::add_drive(o, 'A', a.path());
        o.args = std::move(args);
        return o;
    }
};

// Ends the session with X and checks it ended cleanly.
void quit(pty_session& session) {
    session.send("X");
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST(StartupLoad, DriveAndMaskOfTheArgumentOnASecondDrive) {
    two_drives drives;
    pty_session session(drives.options({"A:*.COM"}));
    ASSERT_TRUE(session.expect(
        on_terminal("\nCurrent directory is A:\\\nDrive A:????????.COM   6K in 2 files. ")))
        << session.transcript();
    ASSERT_TRUE(session.expect(on_terminal("K free.\n"))) << session.transcript();
    ASSERT_TRUE(session.expect(on_terminal("\n   1. A:OTHER   .COM      2K :")))
        << session.transcript();
    session.send("\r");
    ASSERT_TRUE(session.expect(on_terminal("\n   2. A:PROG    .COM      4K :")))
        << session.transcript();
    quit(session);
}

TEST(StartupLoad, OnlyTheFirstArgumentCounts) {
    two_drives drives;
    pty_session session(drives.options({"*.TXT", "A:*.COM"}));
    ASSERT_TRUE(session.expect(
        on_terminal("\nCurrent directory is C:\\\nDrive C:????????.TXT   2K in 1 files. ")))
        << session.transcript();
    ASSERT_TRUE(session.expect(on_terminal("\n   1. C:ROOT    .TXT      2K :")))
        << session.transcript();
    quit(session);
}

TEST(StartupLoad, ArgumentNamingAMissingDriveFallsBackToTheDefaultMask) {
    two_drives drives;
    pty_session session(drives.options({"Q:*.COM"}));
    ASSERT_TRUE(session.expect(
        on_terminal("\nCurrent directory is C:\\\nDrive C:????????.???   4K in 3 files. ")))
        << session.transcript();
    ASSERT_TRUE(session.expect(on_terminal("\n   1. C:ROOT    .TXT      2K :")))
        << session.transcript();
    quit(session);
}

TEST(StartupLoad, SubdirectoryWithMaskAndNoArgument) {
    two_drives drives;
    {
        pty_session session(drives.options({"sub\\*.c"}));
        ASSERT_TRUE(session.expect(
            on_terminal("\nCurrent directory is C:\\SUB\nDrive C:????????.C     6K in 1 files. ")))
            << session.transcript();
        ASSERT_TRUE(session.expect(on_terminal("\n   1. C:INNER   .C        6K :")))
            << session.transcript();
        quit(session);
    }
    {
        pty_session session(drives.options({}));
        ASSERT_TRUE(session.expect(
            on_terminal("\nCurrent directory is C:\\\nDrive C:????????.???   4K in 3 files. ")))
            << session.transcript();
        quit(session);
    }
}

}  // namespace
