// ambpatch against copies of the built programs: what it shows, what it
// changes, what it refuses, and that a patched program runs with the change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/pty_session.h"

namespace {

// A private copy of a built program, so patching leaves the build tree alone.
std::string copy_program(const temp_dir& dir, const std::string& program) {
    // Copied by the file system, not through a string: the programs are megabytes.
    std::string copy = dir.mkdir("bin") + "/" + program;
    // The two-argument copy_file throws when the target already exists, so a test can copy the
    // same program only once into one temp_dir.
    std::filesystem::copy_file(binary_path(program), copy);
    ::chmod(copy.c_str(), 0755);
    return copy;
}

struct tool_result {
    int status;
    std::string output;  // as the terminal shows it
};

// Runs ambpatch in a pseudo terminal and waits for it to exit before taking the transcript, so
// output holds the whole run. The terminal turns each line feed into \r\n, which is why the
// expected texts end their lines that way.
tool_result run_ambpatch(const temp_dir& dir, const std::vector<std::string>& args) {
    pty_options options;
    options.program = "ambpatch";
    options.args = args;
    options.cwd = dir.path();
    pty_session session(options);
    int status = session.wait_exit();
    return {status, session.transcript()};
}

// With a program path and no assignments, ambpatch lists the fields. The strings come out in
// escaped form: the expected \\e is a backslash and an e, not the escape byte.
TEST(ambpatch, shows_the_fields_of_each_build) {
    temp_dir dir;
    const std::string common = "view_width=80\r\nview_lines=24\r\nshow_timestamps=0\r\n";
    tool_result ambrel = run_ambpatch(dir, {binary_path("ambrel")});
    EXPECT_EQ(ambrel.status, 0);
    // The whole output is compared, so a new field, another order or a changed default in the
    // build fails here.
    EXPECT_EQ(ambrel.output, common +
                                 "reverse_on=\"\\e[7m\"\r\n"
                                 "reverse_on_concurrent=\"\\ep\"\r\n"
                                 "reverse_off=\"\\e[0m\"\r\n"
                                 "reverse_off_concurrent=\"\\eq\"\r\n"
                                 "clear_screen=\"\\e[H\\e[2J\"\r\n"
                                 "clear_screen_concurrent=\"\\eE\"\r\n"
                                 "banner=\"\\nAMBREL 3 - %s\\n\"\r\n");
    tool_result ambl = run_ambpatch(dir, {binary_path("ambl")});
    EXPECT_EQ(ambl.status, 0);
    EXPECT_EQ(ambl.output, common +
                               "reverse_on=\"\\ep\"\r\n"
                               "reverse_on_concurrent=\"\\ep\"\r\n"
                               "reverse_off=\"\\eq\"\r\n"
                               "reverse_off_concurrent=\"\\eq\"\r\n"
                               "clear_screen=\"\\eE\"\r\n"
                               "clear_screen_concurrent=\"\\eE\"\r\n"
                               "banner=\"\\eEAMBL  3 - %s\\n\"\r\n");
}

TEST(ambpatch, patched_copy_runs_with_the_new_values) {
    temp_dir dir;
    std::string copy = copy_program(dir, "ambrel");
    // Taken before the patch, to show afterwards that the built program kept its bytes and the
    // copy its length.
    std::string original = read_file(binary_path("ambrel"));
    // The doubled backslashes hand the escapes to ambpatch undecoded; it turns \\e, \\n and \\x1b
    // into single bytes itself.
    tool_result patch =
        run_ambpatch(dir, {copy, "show_timestamps=1", "banner=\\nPATCHED %s\\n",
                           "reverse_on=\\e[1m", "clear_screen=\\x1b[2J", "view_lines=50"});
    ASSERT_EQ(patch.status, 0) << patch.output;
    EXPECT_EQ(read_file(binary_path("ambrel")), original);
    std::string patched = read_file(copy);
    ASSERT_EQ(patched.size(), original.size());

    tool_result shown = run_ambpatch(dir, {copy});
    EXPECT_NE(shown.output.find("view_lines=50\r\n"), std::string::npos) << shown.output;
    // Given as \x1b but listed as \e: the listing is made from the stored byte, not from the
    // spelling of the argument.
    EXPECT_NE(shown.output.find("clear_screen=\"\\e[2J\"\r\n"), std::string::npos);

    // A second directory keeps the bin folder out of the listing, so R.TXT is entry 1.
    temp_dir files;
    std::string file = files.write("R.TXT", "read only");
    ::chmod(file.c_str(), 0444);
    pty_options options = options_in(files, copy);
    pty_session session(options);
    // The banner, the long entry form, and the new reverse-on string.
    ASSERT_TRUE(session.expect("free.\r\n")) << session.transcript();
    // rfind with position 0 matches only at the very start, so nothing may come before the banner.
    // Its %s has become the version text.
    EXPECT_EQ(session.transcript().rfind("\r\nPATCHED Version 1.019  04/21/87\r\n", 0), 0u)
        << session.transcript();
    // The read-only file has the first letter of its extension highlighted: the T stands between
    // the patched reverse_on and the unchanged reverse_off.
    EXPECT_TRUE(session.expect("   1. C:R       .\x1b[1mT\x1b[0mXT")) << session.transcript();
    // With show_timestamps=1 the entry gives the size in bytes: "read only" is 9 characters.
    EXPECT_TRUE(session.expect("       9 ")) << session.transcript();
    session.send("?");
    EXPECT_TRUE(session.expect("\x1b[2J\t\t       Ambrel 3")) << session.transcript();
    session.send("X");
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST(ambpatch, refuses_what_does_not_fit_and_leaves_the_file_alone) {
    temp_dir dir;
    std::string copy = copy_program(dir, "ambl");
    // One snapshot serves all the cases, since each refused run must leave the copy exactly as it
    // was.
    std::string before = read_file(copy);
    // Lengths count after decoding: \e or \n is one character, while %s counts as two. The long
    // banner is 1 + 28 + 1 + 2 = 32.
    const std::vector<std::vector<std::string>> refused = {
        {"reverse_on=\\e[1;7;33;44m"},                  // 12 characters in a 10-character field
        {"reverse_off=12345678901"},                    // 11 in 10
        {"clear_screen_concurrent=123456789012"},       // 12 in 11
        {"banner=\\n0123456789012345678901234567 %s"},  // 32 in 31
        {"banner=%s %d"},                               // a conversion without a value
        {"banner=no conversion"},
        {"reverse_on=\\x00"},
        {"reverse_on=\\xZ1"},
        {"view_width=0"},
        {"view_lines=40000"},
        {"view_lines=twelve"},
        {"show_timestamps=2"},
        {"colour=1"},
        {"view_width"},
        {"view_lines=50", "reverse_on=\\e[1;7;33;44m"},  // one bad value stops them all
    };
    for (const auto& args : refused) {
        std::vector<std::string> all = {copy};
        all.insert(all.end(), args.begin(), args.end());
        tool_result result = run_ambpatch(dir, all);
        EXPECT_NE(result.status, 0) << args.back();
        EXPECT_FALSE(result.output.empty()) << args.back();  // says why
        EXPECT_EQ(read_file(copy), before) << args.back();
    }
    // The longest strings that fit are taken.
    tool_result fits = run_ambpatch(
        dir, {copy, "reverse_off=1234567890", "clear_screen_concurrent=12345678901",
              "banner=\\n012345678901234567890123456 %s", "view_lines=32767", "show_timestamps=1"});
    // Each string here fills its field exactly: 10, 11 and 1 + 27 + 1 + 2 = 31 characters.
    EXPECT_EQ(fits.status, 0) << fits.output;
    tool_result shown = run_ambpatch(dir, {copy});
    // Reading the values back shows that they were stored whole, without losing the last
    // character.
    EXPECT_NE(shown.output.find("reverse_off=\"1234567890\"\r\n"), std::string::npos);
    EXPECT_NE(shown.output.find("clear_screen_concurrent=\"12345678901\"\r\n"), std::string::npos);
    EXPECT_NE(shown.output.find("view_lines=32767\r\n"), std::string::npos);

    // No assignment is given here: a file that is not one of the programs is refused even for
    // showing.
    tool_result not_a_program = run_ambpatch(dir, {dir.write("plain.txt", "no markers here")});
    EXPECT_NE(not_a_program.status, 0);
}

}  // namespace
