// V and P end to end: the page stops and their keys, the counting of long
// lines, line ends and tabs, the cleaning of the text, and the file printer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/e2e_support.h"

namespace {

constexpr char INSTRUCTIONS[] =
    "Press ^S to pause, ^X to abort, L for line, any key to go to next screen\r\n";

// A copy of ambrel with a page of 5 lines of 20 columns, patched in like a user would.
class small_pages : public ::testing::Test {
   protected:
    temp_dir bin;
    temp_dir c;
    std::string program;

    void SetUp() override {
        program = bin.path() + "/ambrel";
        std::filesystem::copy_file(binary_path("ambrel"), program);
        const std::string command = "'" + binary_path("ambpatch") + "' '" + program +
                                    "' view_lines=5 view_width=20 >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    pty_options options() { return e2e::session_in(c, program); }
};

std::string numbered_lines(char letter, int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += letter;
        text += static_cast<char>('0' + i / 10);
        text += static_cast<char>('0' + i % 10);
        text += '\n';
    }
    return text;
}

// Waits for the last text before a page stop and checks that nothing follows it.
void stops_after(pty_session& s, const std::string& last) {
    ASSERT_TRUE(s.expect(last)) << s.transcript();
    EXPECT_EQ(s.settle(), "") << "the page went on after " << last;
}

TEST_F(small_pages, a_page_stop_waits_and_l_shows_one_more_line) {
    c.write("LINES.TXT", numbered_lines('L', 14));
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:LINES   .TXT"));
    s.send("V");
    ASSERT_TRUE(s.expect(INSTRUCTIONS));
    stops_after(s, "L01\r\nL02\r\nL03\r\nL04\r\nL05");
    s.send("l");
    stops_after(s, "\r\nL06");
    s.send("L");
    stops_after(s, "\r\nL07");
    s.send(" ");
    stops_after(s, "\r\nL08\r\nL09\r\nL10\r\nL11\r\nL12");
    s.send("\x18");  // Ctrl-X at the stop ends the view without a message
    ASSERT_TRUE(s.expect("\r\n   1. C:LINES   .TXT"));
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.transcript().find("L13"), std::string::npos);
    EXPECT_EQ(s.transcript().find("Aborted"), std::string::npos);
}

TEST_F(small_pages, long_lines_and_line_ends_count_towards_the_page) {
    struct page_case {
        const char* what;
        std::string text;
        std::string first_page;  // as the terminal receives it, up to the stop
        const char* not_shown;
        const char* abort_key;
    };
    const page_case cases[] = {
        // 50 characters fill three counted lines of the 20-column page (21 + 21 + 8).
        {"long line", std::string(50, 'a') + "\nB1\nB2\nB3\n",
         std::string(50, 'a') + "\r\nB1\r\nB2", "B3", "\x1b"},
        // One line per line feed; the carriage return goes out as it is.
        {"CR LF", "R1\r\nR2\r\nR3\r\nR4\r\nR5\r\nR6\r\n", "R1\r\r\nR2\r\r\nR3\r\r\nR4\r\r\nR5\r",
         "R6", "x"},
    };
    for (const page_case& pc : cases) {
        SCOPED_TRACE(pc.what);
        c.write("PAGE.TXT", pc.text);
        pty_session s(options());
        ASSERT_TRUE(s.expect("C:PAGE    .TXT"));
        s.send("V");
        ASSERT_TRUE(s.expect(std::string(INSTRUCTIONS) + pc.first_page)) << s.transcript();
        EXPECT_EQ(s.settle(), "");
        s.send(pc.abort_key);
        ASSERT_TRUE(s.expect("\r\n   1. C:PAGE    .TXT"));
        s.send("X");
        EXPECT_EQ(s.wait_exit(), 0);
        EXPECT_EQ(s.transcript().find(pc.not_shown), std::string::npos);
    }
}

TEST_F(small_pages, text_is_cleaned_for_the_screen) {
    // Tabs at the start, after a line feed and inside a line; bit 7; 1Fh; an
    // escape sequence; and Ctrl-Z, which ends the text.
    c.write("MIXED.TXT",
            "\tX\n\tY\nab\tc\n\xC1\xE2\x1F\x1b[31mZ\x9b"
            "2J\x1a"
            "after\n");
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:MIXED   .TXT"));
    s.send("V");
    ASSERT_TRUE(s.expect(std::string(INSTRUCTIONS) +
                         " X\r\n        Y\r\nab      c\r\nAb-^[31mZ^2J\r\n   1. C:MIXED   .TXT"))
        << s.transcript();
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.transcript().find("after"), std::string::npos);
    EXPECT_EQ(s.transcript().find("\x1b[31m"), std::string::npos);
    EXPECT_EQ(s.transcript().find("\x1b[2J"), std::string::npos);
}

// Every control code of a file: V shows it as one column of "^" (line feed,
// carriage return, backspace and BEL go out, 1Fh is "-"), so no SO, SI, ENQ or
// ESC reaches the terminal; P sends each byte as it is.
TEST_F(small_pages, control_codes_show_as_one_column_and_print_as_they_are) {
    std::string text = "<";
    std::string shown = "<";
    std::string printed = "<";
    for (int code = 0; code < 0x20; ++code) {
        if (code == '\t' || code == '\n' || code == 0x1A) continue;
        text += static_cast<char>(code);
        const bool passes = code == '\r' || code == '\b' || code == '\a';
        shown += code == 0x1F ? '-' : passes ? static_cast<char>(code) : '^';
        printed += code == 0x1F ? '-' : static_cast<char>(code);
    }
    text += "\x7f\x8e\x85>\n";
    shown += "^^^>\r\n";
    printed += "\x7f\x0e\x05>\n";
    c.write("CONTROL.TXT", text);
    temp_dir spool;
    pty_options o = options();
    o.env["AMBL_PRINTER"] = spool.path() + "/printer.out";
    pty_session s(o);
    ASSERT_TRUE(s.expect("C:CONTROL .TXT"));
    s.send("V");
    ASSERT_TRUE(s.expect(std::string(INSTRUCTIONS) + shown + "\r\n   1. C:CONTROL .TXT"))
        << s.transcript();
    s.send("P");
    ASSERT_TRUE(s.expect("P\r\n\r\n   1. C:CONTROL .TXT")) << s.transcript();
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
    for (const char code : {'\x0e', '\x0f', '\x05', '\x1b', '\x00', '\x7f'})
        EXPECT_EQ(s.transcript().find(code), std::string::npos) << int{code};
    EXPECT_EQ(read_file(spool.path() + "/printer.out"), printed);
}

TEST_F(small_pages, keys_typed_during_the_output) {
    struct typed_case {
        const char* what;
        const char* keys;    // V and what waits behind it
        const char* resume;  // sent once the view has stopped, or "" when it ended
        std::string after_instructions;
    };
    const typed_case cases[] = {
        {"Ctrl-S pauses until a key", "V\x13", "q", "S01\r\nS02\r\nS03\r\n\r\n   1. C:"},
        {"an abort key ends at once", "Vx", "", "\r\n   1. C:"},
        {"Ctrl-C ends at once", "V\x03", "", "\r\n   1. C:"},
    };
    for (const typed_case& tc : cases) {
        SCOPED_TRACE(tc.what);
        c.write("SHORT.TXT", numbered_lines('S', 3));
        pty_session s(options());
        ASSERT_TRUE(s.expect("C:SHORT   .TXT"));
        s.send(tc.keys);
        ASSERT_TRUE(s.expect(INSTRUCTIONS));
        if (*tc.resume != 0) {
            EXPECT_EQ(s.settle(), "");
            s.send(tc.resume);
        }
        ASSERT_TRUE(s.expect(tc.after_instructions)) << s.transcript();
        s.send("X");
        EXPECT_EQ(s.wait_exit(), 0);
        if (*tc.resume == 0) {
            EXPECT_EQ(s.transcript().find("S01"), std::string::npos);
        }
    }
}

TEST_F(small_pages, an_empty_file_shows_nothing) {
    c.write("EMPTY.TXT", "");
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:EMPTY   .TXT"));
    s.send("V");
    ASSERT_TRUE(s.expect(std::string("V\r\n") + INSTRUCTIONS + "\r\n   1. C:EMPTY   .TXT"))
        << s.transcript();
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(small_pages, print_sends_the_cleaned_bytes_without_stopping) {
    temp_dir spool;
    const std::string printer = spool.path() + "/printer.out";
    c.write("DOC.TXT", "\tX\n\xC1\x1F\x1b[1mB\r\n" + numbered_lines('P', 7) + "\x1a" + "tail\n");
    pty_options o = options();
    o.env["AMBL_PRINTER"] = printer;
    pty_session s(o);
    ASSERT_TRUE(s.expect("C:DOC     .TXT"));
    s.send("P");
    ASSERT_TRUE(s.expect("P\r\n\r\n   1. C:DOC     .TXT")) << s.transcript();
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
    // The printer keeps its escape codes; no page stop held the job back.
    EXPECT_EQ(read_file(printer), " X\nA-\x1b[1mB\r\n" + numbered_lines('P', 7));
    EXPECT_EQ(s.transcript().find("Press ^S"), std::string::npos);
}

TEST_F(small_pages, a_file_that_cannot_be_opened_is_reported) {
    for (const char* key : {"V", "P"}) {
        SCOPED_TRACE(key);
        const std::string path = c.write("GONE.TXT", "gone\n");
        temp_dir spool;
        pty_options o = options();
        o.env["AMBL_PRINTER"] = spool.path() + "/printer.out";
        pty_session s(o);
        ASSERT_TRUE(s.expect("C:GONE    .TXT"));
        ASSERT_EQ(std::remove(path.c_str()), 0);  // gone after the listing
        s.send(key);
        ASSERT_TRUE(s.expect(std::string(key) +
                             "\r\n\a\r\nCan't open file \"GONE.TXT\".\r\n\r\n   1. C:GONE    .TXT"))
            << s.transcript();
        s.send("X");
        EXPECT_EQ(s.wait_exit(), 0);
        EXPECT_EQ(s.transcript().find("Press ^S"), std::string::npos);
        EXPECT_EQ(read_file(spool.path() + "/printer.out"), "");
    }
}

// No key can end a wait in the printer (the raw terminal has no signal keys):
// a FIFO that nothing reads is a printer that is not ready, said in one line,
// and a command that has not exited when its job ends is not waited for.
TEST_F(small_pages, a_printer_that_cannot_take_the_job_never_holds_the_program) {
    temp_dir spool;
    const std::string fifo = spool.path() + "/lp.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    c.write("DOC.TXT", "page\n");
    {
        pty_options o = options();
        o.env["AMBL_PRINTER"] = fifo;
        pty_session s(o);
        ASSERT_TRUE(s.expect("C:DOC     .TXT"));
        s.send("P");
        ASSERT_TRUE(s.expect("P\r\nPrinter not ready: " + fifo +
                             ": nothing reads it\r\n\r\n   1. C:DOC     .TXT"))
            << s.transcript();
        s.send("X");
        EXPECT_EQ(s.wait_exit(), 0);
    }
    // The command takes the job, then waits for a line on the FIFO.
    const std::string out = spool.path() + "/held.out";
    pty_options o = options();
    o.env["AMBL_PRINTER"] = "|cat > '" + out + "'; read line < '" + fifo + "'";
    pty_session s(o);
    ASSERT_TRUE(s.expect("C:DOC     .TXT"));
    s.send("P");
    ASSERT_TRUE(s.expect("P\r\n\r\n   1. C:DOC     .TXT")) << s.transcript();
    s.send(" ");  // the next command key ends the job, and the program answers
    ASSERT_TRUE(s.expect("   1. C:DOC     .TXT")) << s.transcript();
    // Released while the program runs: its end would hang the command up.
    const int release = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(release, 0);
    EXPECT_EQ(::write(release, "go\n", 3), 3);
    ::close(release);
    EXPECT_EQ(read_file(out), "page\n");
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
