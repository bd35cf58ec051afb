// --help and --version as the first argument: answered on standard output with
// exit status 0 before the terminal is touched; every other argument still
// names a drive, directory and mask.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/e2e_support.h"
#include "support/run_command.h"

namespace {

using e2e::on_terminal;

// Checks the two informational options in both builds, on a terminal through pty_session and with
// plain captured output through run_command. The same version text is expected either way, passed
// through on_terminal only where a terminal turns \n into \r\n. The remaining tests cover output
// that cannot be written and arguments that merely resemble the options, which must still reach
// the browser as masks.
const char* const PROGRAMS[] = {"ambl", "ambrel"};

std::string version_line(const std::string& program) {
    return program + " 3 Version 1.019  04/21/87\n";
}

TEST(unix_options, answered_on_the_terminal_without_taking_it) {
    for (const std::string program : PROGRAMS) {
        for (const std::string option : {"--help", "--version"}) {
            SCOPED_TRACE(program + " " + option);
            temp_dir dir;
            pty_options options = options_in(dir, program);
            options.args = {option};
            pty_session session(options);
            EXPECT_EQ(session.wait_exit(), 0) << session.transcript();
            EXPECT_TRUE(session.terminal_restored());
            const std::string& shown = session.transcript();
            // No banner, no clear screen, no highlighting: not one escape string.
            EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
            // The version is compared whole, the help only by its first line, since rfind at
            // position 0 is a prefix test. The rest of the help is checked from captured output in
            // the next test.
            if (option == "--version")
                EXPECT_EQ(shown, on_terminal(version_line(program)));
            else
                EXPECT_EQ(shown.rfind(
                              on_terminal("Usage: " + program + " [[D:][DIRECTORY\\][MASK]]\n"), 0),
                          0u)
                    << shown;
        }
    }
}

TEST(unix_options, help_lists_every_key_and_variable_in_lines_that_fit) {
    std::vector<std::string> keys = {"Enter, space"};
    // Each character becomes a one-letter string of its own, so a key missing from the help is
    // reported by name.
    for (char key : std::string_view("BJFI?LZSTUWACMQVPRDEY.!X")) keys.emplace_back(1, key);
    const std::string variables[] = {"AMBL_DRIVES", "AMBL_MEMORY", "AMBL_PRINTER",
                                     "OS",          "COMSPEC",     "PATH"};
    for (const std::string program : PROGRAMS) {
        SCOPED_TRACE(program);
        command_result result = run_command({binary_path(program), "--help"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        std::istringstream lines(result.out);
        std::string all_starts;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 79u) << line;
            // Putting \n before every line, the first included, lets the searches below match only
            // at the start of a line. A key must be followed by two blanks, so a word beginning
            // with that letter does not count; a variable needs just one.
            all_starts += "\n" + line;
        }
        for (const auto& key : keys)
            EXPECT_NE(all_starts.find("\n  " + key + "  "), std::string::npos) << key;
        for (const auto& variable : variables)
            EXPECT_NE(all_starts.find("\n  " + variable + " "), std::string::npos) << variable;
        EXPECT_NE(result.out.find("See " + program + "(1)."), std::string::npos);

        result = run_command({binary_path(program), "--version"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, version_line(program));
    }
}

TEST(unix_options, text_that_cannot_be_written_fails) {
    for (const std::string option : {"--help", "--version"}) {
        // Every write to /dev/full fails with "no space left". The shell receives the program as
        // $0 and the option as $1, and exec replaces the shell, so the status and the error text
        // are the program's own.
        command_result result = run_command(
            {"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", binary_path("ambrel"), option});
        EXPECT_EQ(result.status, 1) << option;
        EXPECT_EQ(result.err, "ambrel: cannot write to standard output\n") << option;
    }
}

TEST(unix_options, other_arguments_still_name_drive_directory_and_mask) {
    struct argument_case {
        std::vector<std::string> args;
        const char* status;
    };
    // Only the exact lower-case options are taken: a file named --HELP is
    // reached by its upper-case name (or by L); a later --help is ignored as
    // every later argument is.
    const argument_case cases[] = {
        {{"--HELP"}, "Drive C:--HELP  .      2K in 1 files. "},
        {{"*.TXT", "--help"}, "Drive C:????????.TXT   2K in 1 files. "},
        {{"-h"}, "Drive C:-H      .      0K in 0 files. "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        temp_dir dir;
        dir.write("--HELP", "help");
        dir.write("A.TXT", "a");
        pty_options options = options_in(dir);
        options.args = c.args;
        pty_session session(options);
        EXPECT_TRUE(
            session.expect(on_terminal(std::string("\nCurrent directory is C:\\\n") + c.status)))
            << session.transcript();
        session.send("X");
        EXPECT_EQ(session.wait_exit(), 0) << session.transcript();
    }
}

}  // namespace
