// Start-up loads the directory named by the first command-line argument.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e_support.h"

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

// Starts ambrel with args, sees the status line, then each entry line in turn
// (Enter steps to the next), and ends with X.
void expect_start(const two_drives& drives, const std::vector<std::string>& args,
                  const std::string& status, const std::vector<std::string>& lines) {
    pty_session session(drives.options(args));
    ASSERT_TRUE(session.expect(on_terminal(status))) << session.transcript();
    ASSERT_TRUE(session.expect(on_terminal("K free.\n"))) << session.transcript();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) session.send("\r");
        ASSERT_TRUE(session.expect(on_terminal(lines[i]))) << session.transcript();
    }
    session.send("X");
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST(startup_load, the_first_argument_names_drive_directory_and_mask) {
    two_drives drives;
    // A mask longer than the program keeps is shown as the scan reads it.
    const std::string long_mask = "sub\\*" + std::string(100, 'X') + ".c";
    struct {
        std::vector<std::string> args;
        std::string status;
        std::vector<std::string> lines;
    } cases[] = {
        {{"A:*.COM"},
         "\nCurrent directory is A:\\\nDrive A:????????.COM   6K in 2 files. ",
         {"\n   1. A:OTHER   .COM      2K :", "\n   2. A:PROG    .COM      4K :"}},
        {{"*.TXT", "A:*.COM"},  // only the first argument counts
         "\nCurrent directory is C:\\\nDrive C:????????.TXT   2K in 1 files. ",
         {"\n   1. C:ROOT    .TXT      2K :"}},
        {{"Q:*.COM"},  // a missing drive: the default mask instead
         "\nCurrent directory is C:\\\nDrive C:????????.???   4K in 3 files. ",
         {"\n   1. C:ROOT    .TXT      2K :"}},
        {{"sub\\*.c"},
         "\nCurrent directory is C:\\SUB\nDrive C:????????.C     6K in 1 files. ",
         {"\n   1. C:INNER   .C        6K :"}},
        {{long_mask},
         "\nCurrent directory is C:\\SUB\nDrive C:????????.C     6K in 1 files. ",
         {"\n   1. C:INNER   .C        6K :"}},
        {{}, "\nCurrent directory is C:\\\nDrive C:????????.???   4K in 3 files. ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no argument" : c.args[0]);
        expect_start(drives, c.args, c.status, c.lines);
    }
}

}  // namespace
