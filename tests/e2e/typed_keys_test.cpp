// What the terminal gets from typed keys: UTF-8 characters and control codes
// at a prompt, a typed byte shown highlighted, an abort key that comes while a
// walk runs, and the line end the program leaves when it ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/browser_e2e_support.h"

using namespace browser_e2e;

namespace {

void quit(pty_session& s) {
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
}

// A UTF-8 character is one key a DOS keyboard does not have: nothing of it is
// stored or echoed, so Backspace after it erases the character before it.
TEST(typed_keys, a_utf8_character_leaves_no_byte_behind) {
    struct typed_case {
        const char* keys;
        const char* echo;
        const char* created;
    };
    const typed_case cases[] = {
        {"a\xc3\xa9"
         "b",
         "ab", "ab"},
        {"ab\xc3\xa9\x7f"
         "c",
         "ab\b \bc", "ac"},
        {"\xe2\x82\xac\x7fno\xf0\x9f\x98\x80w", "now", "now"},
    };
    for (const typed_case& tc : cases) {
        SCOPED_TRACE(tc.created);
        temp_dir c;
        c.write("A.TXT", "a");
        pty_session s(session_in(c));
        ASSERT_TRUE(s.expect("   1. C:A")) << s.transcript();
        s.send(".");
        ASSERT_TRUE(s.expect("  New directory name? ")) << s.transcript();
        s.send(tc.keys);
        s.send("\r");
        ASSERT_TRUE(s.expect(std::string(tc.echo) + "\r\n")) << s.transcript();
        ASSERT_TRUE(s.expect("   1. C:A")) << s.transcript();
        EXPECT_EQ(names_in(c.path()), (std::vector<std::string>{"A.TXT", tc.created}));
        quit(s);
        EXPECT_EQ(s.transcript().find('\xc3'), std::string::npos);
        EXPECT_EQ(s.transcript().find('\xe2'), std::string::npos);
    }
}

// A control code typed at a prompt is stored, but echoed as one column of "^":
// Ctrl-N sent as it is would switch the terminal's character set.
TEST(typed_keys, control_codes_at_a_prompt_are_echoed_as_one_column) {
    temp_dir c;
    c.write("A.TXT", "a");
    c.write("B.DAT", "b");
    pty_session s(session_in(c));
    ASSERT_TRUE(s.expect("   1. C:A")) << s.transcript();
    s.send("W\x0e\x0f\x05\x7f\x7f\x7f*.TXT\r");
    ASSERT_TRUE(s.expect("W  Tag what? ^^^\b \b\b \b\b \b*.TXT\r\n")) << s.transcript();
    ASSERT_TRUE(s.expect("Tagging --> C: A       .TXT")) << s.transcript();
    ASSERT_TRUE(s.expect("\r\n\r\n   1. C:A")) << s.transcript();  // the walk is over
    // Stored as typed: a mask with a control code in it matches no name.
    s.send("W*\x0e.DAT\r");
    ASSERT_TRUE(s.expect("W  Tag what? *^.DAT\r\n\r\n\r\n   1. C:A")) << s.transcript();
    quit(s);
    for (const char code : {'\x0e', '\x0f', '\x05'})
        EXPECT_EQ(s.transcript().find(code), std::string::npos) << int{code};
}

// A typed 9Bh has bit 7 set, so it is shown highlighted; its low seven bits
// are ESC, which the terminal must not get: the stand-in is highlighted.
TEST(typed_keys, a_highlighted_control_code_shows_as_the_stand_in) {
    for (const char* program : {"ambrel", "ambl"}) {
        SCOPED_TRACE(program);
        temp_dir c;
        c.write("A.TXT", "a");
        pty_session s(session_in(c, program));
        ASSERT_TRUE(s.expect("   1. C:A")) << s.transcript();
        s.send("L\x9b*.*\r");
        ASSERT_TRUE(s.expect("  New drive/mask? ^*.*\r\n")) << s.transcript();
        ASSERT_TRUE(s.expect("Drive C:" + highlighted('^', program))) << s.transcript();
        const std::string after = s.settle();
        quit(s);
        const std::string status_line = after.substr(0, after.find('\r'));
        EXPECT_EQ(status_line.find('\x1b'), std::string::npos) << status_line;
    }
}

// An abort key typed right after the line that starts a walk is seen by the
// walk, never left to be read as a command after it (x would end the
// program). It comes in a write of its own, so it reaches the program apart
// from the line.
TEST(typed_keys, an_abort_key_typed_right_after_w_is_seen) {
    temp_dir c;
    for (int i = 0; i < 1000; ++i) c.write("F" + std::to_string(i) + ".TXT", "f");
    pty_session s(session_in(c));
    ASSERT_TRUE(s.expect("   1. C:F")) << s.transcript();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        s.send("W");
        ASSERT_TRUE(s.expect("  Tag what? ")) << s.transcript();
        s.send("*.*\r");
        s.send("x");
        ASSERT_TRUE(s.expect("\a--Aborted--\r\n")) << s.transcript();
        ASSERT_TRUE(s.expect("   1. C:F")) << s.transcript();
    }
    quit(s);
}

// The prompt of the shell that started the program begins a line of its own.
TEST(typed_keys, the_program_ends_its_last_line) {
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped);
        temp_dir c;
        c.write("A.TXT", "a");
        pty_options o = session_in(c);
        o.stdin_pipe = piped;
        pty_session s(o);
        ASSERT_TRUE(s.expect("   1. C:A")) << s.transcript();
        s.send("X");
        EXPECT_EQ(s.wait_exit(), 0);
        const std::string& t = s.transcript();
        EXPECT_TRUE(t.ends_with(": X\r\n")) << t;
    }
}

}  // namespace
