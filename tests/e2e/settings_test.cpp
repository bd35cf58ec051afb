// What a user meets first: a malformed setting is refused in one line on
// standard error with status 2 before the terminal is touched, and a start-up
// directory too deep for DOS is shown, or the start elsewhere is said.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e_support.h"
#include "support/run_command.h"

namespace {

using e2e::on_terminal;

struct refused_setting {
    const char* variable;
    std::string value;
    std::string line;  // what follows "ambrel: "
};

// The directory is passed in because several values need a real path. The A.TXT case expects
// "neither a directory nor a FAT disk image", so the caller must have written that file into dir
// first. The case with ";D=/" expects the text after the first equals sign, semicolon included, to
// be reported as one directory that does not exist.
std::vector<refused_setting> refused_settings(const temp_dir& dir) {
    const std::string& d = dir.path();
    return {
        {"AMBL_DRIVES", "C", "AMBL_DRIVES: \"C\" is not LETTER=DIRECTORY"},
        {"AMBL_DRIVES", "C=", "AMBL_DRIVES: \"C=\" is not LETTER=DIRECTORY"},
        {"AMBL_DRIVES", "=/", "AMBL_DRIVES: \"=/\" is not LETTER=DIRECTORY"},
        {"AMBL_DRIVES", "1=/tmp", "AMBL_DRIVES: \"1=/tmp\" is not LETTER=DIRECTORY"},
        {"AMBL_DRIVES", "CC=/tmp", "AMBL_DRIVES: \"CC=/tmp\" is not LETTER=DIRECTORY"},
        {"AMBL_DRIVES", "C=" + d + ";D=/",
         "AMBL_DRIVES: \"C=" + d + ";D=/\" names no drive: \"" + d + ";D=/\" does not exist"},
        {"AMBL_DRIVES", "C=" + d + "/A.TXT",
         "AMBL_DRIVES: \"C=" + d + "/A.TXT\" names no drive: \"" + d +
             "/A.TXT\" is neither a directory nor a FAT disk image"},
        {"AMBL_DRIVES", "C=.",
         "AMBL_DRIVES: \"C=.\" names no drive: the directory must be an absolute path"},
        {"AMBL_MEMORY", "abc",
         "AMBL_MEMORY: \"abc\" is not a number of bytes (digits, or digits and K for kilobytes)"},
        {"AMBL_MEMORY", "-5",
         "AMBL_MEMORY: \"-5\" is not a number of bytes (digits, or digits and K for kilobytes)"},
        {"AMBL_MEMORY", "1e6",
         "AMBL_MEMORY: \"1e6\" is not a number of bytes (digits, or digits and K for kilobytes)"},
        {"AMBL_MEMORY", "100KB",
         "AMBL_MEMORY: \"100KB\" is not a number of bytes (digits, or digits and K for "
         "kilobytes)"},
        {"AMBL_PRINTER", d + "/none/p.txt",
         "AMBL_PRINTER: \"" + d + "/none/p.txt\" names no printer file: \"" + d +
             "/none\" does not exist"},
    };
}

// Each case changes one variable in an otherwise usable setup, so the refusal can come only from
// that value. No key is sent: the program has to end by itself, and the exact comparison of the
// transcript rules out a second message as well as a banner.
TEST(settings, malformed_setting_is_refused_before_the_terminal_is_touched) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    for (const refused_setting& c : refused_settings(dir)) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        pty_options options = options_in(dir);
        options.env[c.variable] = c.value;
        pty_session session(options);
        EXPECT_EQ(session.wait_exit(), 2);
        EXPECT_TRUE(session.terminal_restored());
        // The one line and nothing else: no banner, no escape string.
        EXPECT_EQ(session.transcript(), on_terminal("ambrel: " + c.line + "\n"));
    }
    // On standard error, not standard output.
    const refused_setting first = refused_settings(dir).front();
    // A terminal mixes standard output and standard error, so this run captures them apart. One
    // case is enough for that.
    command_options options;
    options.env[first.variable] = first.value;
    const command_result result = run_command({binary_path("ambl")}, options);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ambl: " + first.line + "\n");
}

// A directory whose DOS path is longer than the 63 characters of a current directory.
std::string make_deep_directory(const temp_dir& dir) {
    // Eight names of 8 characters with seven separators make 71 characters, over the limit; seven
    // names with six separators make 62, which still fits. The returned path is that of the file,
    // so callers cut it at the last slash to get the directory.
    std::string relative;
    for (int level = 0; level < 8; ++level) relative += "LEVEL_0" + std::to_string(level) + "/";
    return dir.write(relative + "DEEP.TXT", "deep");
}

TEST(settings, deep_start_directory_without_a_map_is_drive_c) {
    temp_dir dir;
    const std::string file = make_deep_directory(dir);
    pty_options options = options_in(dir);
    options.env.erase("AMBL_DRIVES");
    options.cwd = file.substr(0, file.rfind('/'));
    pty_session session(options);
    ASSERT_TRUE(
        session.expect(on_terminal("\nCurrent directory is C:\\\n"
                                   "Drive C:????????.???   ")))
        << session.transcript();
    ASSERT_TRUE(session.expect("K in 1 files. ")) << session.transcript();
    ASSERT_TRUE(session.expect("   1. C:DEEP    .TXT")) << session.transcript();
    // Searched only after the first entry has appeared, when a message printed at the start would
    // already be in the transcript.
    EXPECT_EQ(session.transcript().find("Starting in"), std::string::npos);
    session.send("X");
    EXPECT_EQ(session.wait_exit(), 0);
}

// With a map the names below the mapped directory do count, and LEVEL_07 would bring the path to
// 71 characters.
TEST(settings, deep_start_directory_with_a_map_starts_above_and_says_so) {
    temp_dir dir;
    const std::string file = make_deep_directory(dir);
    pty_options options = options_in(dir);
    options.cwd = file.substr(0, file.rfind('/'));
    pty_session session(options);
    // The deepest directory that fits: 62 characters after the root's backslash.
    const std::string shown =
        "C:\\LEVEL_00\\LEVEL_01\\LEVEL_02\\LEVEL_03\\LEVEL_04\\LEVEL_05\\LEVEL_06";
    ASSERT_TRUE(session.expect(on_terminal("\nCurrent directory is " + shown + "\n")))
        << session.transcript();
    ASSERT_TRUE(session.expect(on_terminal(
        "Starting in " + shown +
        ": the directory started in is deeper than the 63 characters of a DOS path.\n")))
        << session.transcript();
    // Only LEVEL_07 was made in this directory and DEEP.TXT lies below it, so the entry is awaited
    // by its number alone.
    ASSERT_TRUE(session.expect("   1.")) << session.transcript();
    session.send("X");
    EXPECT_EQ(session.wait_exit(), 0);
}

}  // namespace
