// Start-up, the terminal, the line editor and the end of the program, driven
// through a real terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <string>

#include "support/e2e_support.h"

namespace {

using e2e::on_terminal;

// Runs the real program on a pseudo-terminal, sends it keys and compares what comes back byte for
// byte. A test fills a temp_dir, takes pty_options from options_in where it needs to change the
// directory, arguments or environment, and only then creates the pty_session, which takes those
// options as it is made. From there expect waits for output before the next key goes in, and
// transcript gives the text for exact comparison. Sessions that reach the entry line are mostly
// ended with X, which also checks the exit status and the terminal modes.
constexpr char VERSION[] = "Version 1.019  04/21/87";
// Spelled with its own \r\n because it is compared as received, without on_terminal. It serves
// twice: as the whole transcript when start-up fails, and as the text after the hint when the
// shell cannot be run.
constexpr char NO_MEMORY[] = "\a\r\nSorry - not enough memory\r\n";
// ESC [ H homes the cursor and ESC [ 2 J erases the screen.
constexpr char ANSI_CLEAR[] = "\x1b[H\x1b[2J";
// The escape is octal because E is a hex digit: "\x1bE" would be read as one oversized character,
// not as ESC followed by E. The same holds for the "\033EAMBL" banner.
constexpr char VT52_CLEAR[] = "\033E";

// The builds differ in more than the name: ambl clears the screen with ESC E before its banner,
// ambrel only starts a new line. on_terminal turns each \n into the \r\n that a terminal receives.
std::string banner_of(const std::string& program) {
    if (program == "ambl") return on_terminal(std::string("\033EAMBL  3 - ") + VERSION + "\n");
    return on_terminal(std::string("\nAMBREL 3 - ") + VERSION + "\n");
}

// Waits for the status display and the first entry line.
void expect_started(pty_session& session) {
    // ASSERT_TRUE needs a function returning void and leaves only this helper, so the calling test
    // carries on after a failure here. The status line is awaited first because it is printed
    // before the entry.
    ASSERT_TRUE(session.expect("free.\r\n")) << session.transcript();
    ASSERT_TRUE(session.expect("   1.")) << session.transcript();
}

// Call this only at the entry line, since at a prompt X would be taken as text. The exit is
// awaited before the terminal modes are looked at, because they count only once the program has
// ended.
void expect_exit_with_x(pty_session& session) {
    session.send("X");
    EXPECT_EQ(session.wait_exit(), 0) << session.transcript();
    EXPECT_TRUE(session.terminal_restored());
}

TEST(startup, banner_of_each_build_comes_first) {
    for (const std::string program : {"ambl", "ambrel"}) {
        temp_dir dir;
        dir.write("A.TXT", "a");
        pty_session session(options_in(dir, program));
        expect_started(session);
        // rfind with position 0 can match only at the very start, so this is a prefix test: a
        // single byte ahead of the banner fails it.
        EXPECT_EQ(session.transcript().rfind(banner_of(program), 0), 0u)
            << program << ": " << session.transcript();
        expect_exit_with_x(session);
    }
}

TEST(startup, status_names_the_start_directory_and_x_ends_cleanly) {
    temp_dir dir;
    dir.write("SUB/IN.TXT", "in");
    dir.write("TOP.TXT", "top");
    pty_options options = options_in(dir);
    // The program starts one level below the temp_dir and reports C:\SUB, so the temp_dir itself
    // is the root of drive C:.
    options.cwd = dir.path() + "/SUB";
    pty_session session(options);
    ASSERT_TRUE(session.expect("\r\nCurrent directory is C:\\SUB\r\nDrive C:????????.???"))
        << session.transcript();
    ASSERT_TRUE(session.expect("   1."));
    // Logged elsewhere, then X: the status of the restart shows the new place.
    session.send("L");
    ASSERT_TRUE(session.expect("  New drive/mask? "));
    // A backslash and Enter: the root of the current drive.
    session.send("\\\r");
    ASSERT_TRUE(session.expect("Current directory is C:\\\r\n")) << session.transcript();
    ASSERT_TRUE(session.expect("   1."));
    expect_exit_with_x(session);
}

TEST(startup, first_word_of_the_argument_is_loaded) {
    std::string up_and_down;
    // Each round is 7 characters and leads back to where it began. Twenty rounds and "*.TXT" make
    // 145 characters, more than the 127 a DOS command tail can hold, yet the path as a whole still
    // means the root.
    for (int i = 0; i < 20; ++i) up_and_down += "SUB\\..\\";
    struct argument_case {
        std::string argument;
        const char* status;
    };
    const argument_case cases[] = {
        {"*.TXT SUB", "Drive C:????????.TXT   2K in 1 files. "},
        {" \t*.TXT", "Drive C:????????.TXT   2K in 1 files. "},
        {"", "Drive C:????????.???   2K in 2 files. "},
        // Longer than a DOS command tail: refused whole, never cut to another path.
        {up_and_down + "*.TXT", "Drive C:????????.???   2K in 2 files. "},
        // Bytes of 80h or more are no DOS command tail either (a UTF-8 name).
        {"*.T\xc3\xa9", "Drive C:????????.???   2K in 2 files. "},
        {"SUB\\\x9b*.C", "Drive C:????????.???   2K in 2 files. "},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        dir.write("TOP.TXT", "top");
        dir.write("SUB/IN.C", "in");
        pty_options options = options_in(dir);
        // The string goes over as one argument, blanks included, so splitting off the first word
        // is left to the program.
        options.args = {c.argument};
        pty_session session(options);
        EXPECT_TRUE(
            session.expect(on_terminal(std::string("\nCurrent directory is C:\\\n") + c.status)))
            << c.argument << ": " << session.transcript();
        ASSERT_TRUE(session.expect("   1.")) << session.transcript();
        expect_exit_with_x(session);
    }
}

TEST(startup, too_little_memory_ends_before_anything_is_shown) {
    // Not even the table fits; the table fits but nothing is left for the copy buffer.
    for (const char* memory : {"1000", "32784"}) {
        temp_dir dir;
        dir.write("A.TXT", "a");
        pty_options options = options_in(dir);
        options.env["AMBL_MEMORY"] = memory;
        pty_session session(options);
        EXPECT_EQ(session.wait_exit(), 1) << memory;
        // The whole transcript is compared, so a banner or a clear-screen string before the
        // message would fail the test.
        EXPECT_EQ(session.transcript(), NO_MEMORY) << memory;
        EXPECT_TRUE(session.terminal_restored()) << memory;
    }
}

TEST(startup, copy_buffer_takes_what_memory_is_left) {
    struct memory_case {
        const char* memory;  // unset: the default pool
        const char* reported;
    };
    // The figure is in whole units of 1024 bytes, rounded down: 20,000 / 1024 is 19.5, shown as
    // 19K.
    const memory_case cases[] = {
        {nullptr, "   63K used for memory buffer."},
        {"52784", "   19K used for memory buffer."},  // 20,000 bytes beyond the table
    };
    for (const auto& c : cases) {
        temp_dir dir;
        dir.write("A.TXT", "a");
        pty_options options = options_in(dir);
        if (c.memory != nullptr) options.env["AMBL_MEMORY"] = c.memory;
        pty_session session(options);
        expect_started(session);
        session.send("?");
        EXPECT_TRUE(session.expect(c.reported)) << session.transcript();
        expect_exit_with_x(session);
    }
}

TEST(startup, os_variable_chooses_the_console_strings) {
    struct os_case {
        const char* program;
        const char* os;  // nullptr: unset
        const char* clear;
    };
    // For ambrel the first six characters of OS decide, in upper case: CPCDO is too short and
    // cpcdos has the wrong case, while CPCDOSX matches whatever follows. ambl uses the VT52
    // strings with or without OS.
    const os_case cases[] = {
        {"ambrel", nullptr, ANSI_CLEAR},      {"ambrel", "MSDOS", ANSI_CLEAR},
        {"ambrel", "CPCDO", ANSI_CLEAR},      {"ambrel", "cpcdos 4.1", ANSI_CLEAR},
        {"ambrel", "CPCDOS 3.1", VT52_CLEAR}, {"ambrel", "CPCDOS 4.1", VT52_CLEAR},
        {"ambrel", "CPCDOSX", VT52_CLEAR},    {"ambl", nullptr, VT52_CLEAR},
        {"ambl", "CPCDOS 3.1", VT52_CLEAR},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        dir.write("A.TXT", "a");
        pty_options options = options_in(dir, c.program);
        if (c.os != nullptr) options.env["OS"] = c.os;
        pty_session session(options);
        expect_started(session);
        // The help screen clears the display first, so the bytes right before its title show which
        // set of strings is in use.
        session.send("?");
        EXPECT_TRUE(session.expect(std::string(c.clear) + "\t\t       Ambrel 3"))
            << c.program << " " << (c.os ? c.os : "(unset)") << ": " << session.transcript();
        expect_exit_with_x(session);
    }
}

TEST(startup, comspec_names_the_shell_and_concurrent_41_has_none) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    std::string comspec = dir.write("bin/myshell", "#!/bin/sh\necho COMSPEC-RAN\n");
    std::string command = dir.write("bin/command.com", "#!/bin/sh\necho COMMAND-FROM-PATH\n");
    ::chmod(comspec.c_str(), 0755);
    ::chmod(command.c_str(), 0755);

    struct shell_case {
        const char* os;
        const char* comspec;  // nullptr: unset
        std::string expected;
    };
    const std::string hint = on_terminal("\nType EXIT to return to ambl.\n");
    // COMSPEC wins over the search in PATH, which is used only when it is unset. A COMSPEC that
    // cannot be run still prints the hint, then the memory message. Under CPCDOS 4.1 not even the
    // hint appears, while 3.1 runs the shell as usual.
    const shell_case cases[] = {
        {nullptr, comspec.c_str(), hint + "COMSPEC-RAN\r\n"},
        {nullptr, nullptr, hint + "COMMAND-FROM-PATH\r\n"},
        {"CPCDOS 3.1", comspec.c_str(), hint + "COMSPEC-RAN\r\n"},
        {nullptr, "/nonexistent/shell", hint + NO_MEMORY},
        {"CPCDOS 4.1", comspec.c_str(), ""},
    };
    for (const auto& c : cases) {
        pty_options options = options_in(dir);
        // The test's own bin directory comes first, so command.com is found there.
        options.env["PATH"] = dir.path() + "/bin:/usr/bin:/bin";
        if (c.os != nullptr) options.env["OS"] = c.os;
        if (c.comspec != nullptr) options.env["COMSPEC"] = c.comspec;
        pty_session session(options);
        expect_started(session);
        session.settle(100);
        session.send("!");
        // The browser shows its entry again when the shell is over.
        ASSERT_TRUE(session.expect("   1.")) << session.transcript();
        std::string shown = session.transcript();
        // Cuts out what lies between the echoed "!" and the line end before the newest entry.
        // Searching backwards skips the entry shown at start-up, and none of the expected texts
        // contains a "!" that could be mistaken for the key.
        std::size_t entry = shown.rfind("\r\n   1.");
        std::size_t bang = shown.rfind("!", entry);
        ASSERT_NE(bang, std::string::npos);
        EXPECT_EQ(shown.substr(bang + 1, entry - bang - 1), c.expected)
            << (c.os ? c.os : "") << " " << (c.comspec ? c.comspec : "(unset)");
        expect_exit_with_x(session);
    }
}

TEST(startup, signals_from_outside_restore_the_terminal) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        temp_dir dir;
        dir.write("A.TXT", "a");
        pty_session session(options_in(dir));
        expect_started(session);
        session.settle(50);
        session.send_signal(signal);
        // The status follows the shell convention of 128 plus the signal number: 143 for SIGTERM,
        // 129 for SIGHUP, 130 for SIGINT.
        EXPECT_EQ(session.wait_exit(), 128 + signal) << signal;
        EXPECT_TRUE(session.terminal_restored()) << signal;
    }
}

TEST(startup, shell_runs_with_the_terminal_in_its_usual_mode) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    // The shell reports the line discipline it was given, one flag a line.
    std::string shell = dir.write(
        "bin/modeshell",
        "#!/bin/sh\nstty -a | tr ' ;' '\\n\\n' | grep -x -e -*icanon -e -*echo -e -*isig\n"
        "echo MODE-END\n");
    ::chmod(shell.c_str(), 0755);
    pty_options options = options_in(dir);
    options.env["COMSPEC"] = shell;
    pty_session session(options);
    expect_started(session);
    session.send("!");
    ASSERT_TRUE(session.expect("MODE-END")) << session.transcript();
    std::string shown = session.transcript();
    const std::string hint = "return to ambl.\r\n";
    std::size_t from = shown.find(hint);
    std::size_t end = shown.find("MODE-END");
    // Also catches a missing hint: find then returns npos, the largest value, which is not less
    // than end.
    ASSERT_LT(from, end) << shown;
    from += hint.size();
    // stty writes a flag that is off with a leading dash, and the grep pattern accepts both forms,
    // so a terminal left in raw mode would show "-icanon" here. Whole-line matching keeps out
    // flags such as echoe.
    EXPECT_EQ(shown.substr(from, end - from), "isig\r\nicanon\r\necho\r\n") << shown;
    ASSERT_TRUE(session.expect("   1.")) << session.transcript();
    expect_exit_with_x(session);
}

TEST(startup, highlighted_characters_in_both_profiles_and_under_concurrent) {
    struct highlight_case {
        const char* program;
        const char* os;
        std::string shown;  // the read-only mark on the first extension character
    };
    // ANSI switches reverse video with ESC [7m and ESC [0m, VT52 with ESC p and ESC q. As with
    // clearing, a CPCDOS value of OS moves ambrel to the VT52 pair.
    const highlight_case cases[] = {
        {"ambrel", nullptr, ".\x1b[7mT\x1b[0mXT"},
        {"ambl", nullptr, ".\x1bpT\x1bqXT"},
        {"ambrel", "CPCDOS 3.1", ".\x1bpT\x1bqXT"},
        {"ambl", "CPCDOS 4.1", ".\x1bpT\x1bqXT"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        std::string file = dir.write("R.TXT", "read only");
        ::chmod(file.c_str(), 0444);
        pty_options options = options_in(dir, c.program);
        if (c.os != nullptr) options.env["OS"] = c.os;
        pty_session session(options);
        // The name is padded to eight columns, R and seven blanks, so the text awaited next begins
        // at the dot.
        ASSERT_TRUE(session.expect("   1. C:R       ")) << session.transcript();
        EXPECT_TRUE(session.expect(c.shown)) << c.program << " " << session.transcript();
        expect_exit_with_x(session);
    }
}

TEST(startup, line_editor_at_the_terminal) {
    struct editor_case {
        const char* name;
        std::string keys;
        std::string echo;  // what the terminal shows after the prompt, up to the next entry line
        const char* entry;
    };
    // Some keys are split into two literals because a digit right after \x7f would be read as part
    // of the hex escape. Erasing echoes as back, blank, back. A cancelled line still echoes its
    // line end, but the entry stays at 1.
    const editor_case cases[] = {
        {"terminal backspace erases",
         "1\x7f"
         "3\r",
         "1\b \b3\r\n", "   3. C:C"},
        {"backspace on an empty line does nothing",
         "\x7f"
         "2\r",
         "2\r\n", "   2. C:B"},
        {"cursor keys type nothing", "2\x1b[A\x1b[D\x1bOP\x1b[15;2~\x1b[H\r", "2\r\n", "   2. C:B"},
        {"Ctrl-C cancels", "3\x03", "3\r\n", "   1. C:A"},
        {"Ctrl-Z cancels", "3\x1a", "3\r\n", "   1. C:A"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) dir.write(name, "x");
        pty_session session(options_in(dir));
        expect_started(session);
        session.send("J");
        ASSERT_TRUE(session.expect("  Number to jump to (or +rel) ? ")) << c.name;
        session.send(c.keys);
        ASSERT_TRUE(session.expect(c.entry)) << c.name << ": " << session.transcript();
        std::string shown = session.transcript();
        // The echo begins two characters after the last "? ". It keeps its own \r\n, because the
        // entry is preceded by another one, where the cut ends.
        std::size_t prompt = shown.rfind("? ");
        std::size_t entry = shown.rfind(std::string("\r\n") + c.entry);
        ASSERT_NE(entry, std::string::npos) << c.name;
        EXPECT_EQ(shown.substr(prompt + 2, entry - prompt - 2), c.echo) << c.name;
        expect_exit_with_x(session);
    }
}

TEST(startup, escape_alone_cancels_the_line) {
    temp_dir dir;
    for (const char* name : {"A.TXT", "B.TXT"}) dir.write(name, "x");
    pty_session session(options_in(dir));
    expect_started(session);
    session.send("J");
    ASSERT_TRUE(session.expect("? "));
    // Cursor keys also begin with Escape, so a lone one is recognised only by nothing following
    // it. No further byte is sent here, which makes the program decide by itself.
    session.send("2\x1b");
    // The line ends with the lone Escape; the entry shown stays the first.
    EXPECT_TRUE(session.expect("2\r\n\r\n   1. C:A")) << session.transcript();
    expect_exit_with_x(session);
}

TEST(startup, piped_input_that_ends_ends_the_program) {
    struct pipe_case {
        std::string keys;
        const char* shown;
        int status;  // 1: the input ends inside a line
    };
    // With J2 and Enter the jump is carried out and the end of input then acts as a normal exit.
    // Without Enter the line is never completed, and the status is 1.
    const pipe_case cases[] = {
        {"", "   1. C:A", 0},
        {"J2\r", "   2. C:B", 0},
        {"J2", "   1. C:A", 1},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        for (const char* name : {"A.TXT", "B.TXT"}) dir.write(name, "x");
        pty_options options = options_in(dir);
        options.stdin_pipe = true;
        pty_session session(options);
        // The keys are sent without waiting for a prompt, as the pipe holds them until they are
        // read; closing it then marks the end of input.
        session.send(c.keys);
        session.close_input();
        EXPECT_EQ(session.wait_exit(), c.status) << c.keys << ": " << session.transcript();
        EXPECT_NE(session.transcript().find(c.shown), std::string::npos)
            << c.keys << ": " << session.transcript();
    }
}

}  // namespace
