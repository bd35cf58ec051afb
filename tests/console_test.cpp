// Console output, the line editor and answers, and the error messages, run
// against the real DOS layer with handle 1 and the keyboard on host pipes.
#include "console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "browser/browser.h"
#include "dos/dos.h"
#include "profiles/profile.h"
#include "state/state.h"
#include "support/redirected_fd.h"

namespace {

// Runs body with fd 1 on a sequenced-packet socket, so that every write the
// program makes arrives as one message; returns the writes in order.
std::vector<std::string> capture_writes(const std::function<void()>& body) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets) != 0) ADD_FAILURE() << "socketpair";
    try {
        redirected_fd output(1, sockets[0]);
        ::close(sockets[0]);
        body();
    } catch (...) {
        ::close(sockets[1]);
        throw;
    }  // putting fd 1 back also closes the last writing end, so reads end
    std::vector<std::string> writes;
    char packet[70000];
    for (;;) {
        ssize_t n = ::recv(sockets[1], packet, sizeof packet, MSG_DONTWAIT);
        if (n <= 0) break;
        writes.emplace_back(packet, static_cast<std::size_t>(n));
    }
    ::close(sockets[1]);
    return writes;
}

std::string joined(const std::vector<std::string>& writes) {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
}

std::string capture(const std::function<void()>& body) {
    return joined(capture_writes(body));
}

// Puts keys on a pipe that becomes standard input, and starts the layer afresh
// so it reads them as piped keys.
class keyboard_pipe {
   public:
    explicit keyboard_pipe(const std::string& keys) : keys_(keys) { dos_init(); }

   private:
    piped_stdin keys_;
};

class console : public ::testing::Test {
   protected:
    void SetUp() override {
        dos_init();
        under_concurrent = 0;
    }
    void TearDown() override { under_concurrent = 0; }
};

TEST_F(console, long_output_goes_out_in_writes_of_one_hundred) {
    std::string text(250, 'a');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    auto writes = capture_writes([&] { screen_printf("%s", text.c_str()); });
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].size(), 100u);
    EXPECT_EQ(writes[1].size(), 100u);
    EXPECT_EQ(writes[2].size(), 50u);
    EXPECT_EQ(joined(writes), text);

    // Short calls are one write each, in the order made.
    writes = capture_writes([] {
        screen_printf("%d-%s", 42, "x");
        screen_newline();
        screen_printf("%-4s|%04x|%c|%ld%%", "ab", 0x1f, 'q', 70000L);
    });
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], "42-x");
    EXPECT_EQ(writes[1], "\n");
    EXPECT_EQ(writes[2], "ab  |001f|q|70000%");
}

TEST_F(console, highlighted_characters_are_wrapped_one_by_one) {
    struct highlight_case {
        int concurrent;
        const char* text;
        std::string expected;
    };
    const highlight_case cases[] = {
        {0,
         "A\xC2"
         "C",
         "A\x1b[7mB\x1b[0mC"},
        {1,
         "A\xC2"
         "C",
         "A\x1bpB\x1bqC"},
        {0, "\xD2\xC8", "\x1b[7mR\x1b[0m\x1b[7mH\x1b[0m"},
        {1, "x\xA0", "x\x1bp \x1bq"},
    };
    for (const auto& c : cases) {
        under_concurrent = c.concurrent;
        EXPECT_EQ(capture([&] { screen_printf("%s", c.text); }), c.expected)
            << "concurrent " << c.concurrent << " text " << c.text;
    }
}

TEST_F(console, control_characters_of_the_text_show_as_the_stand_in) {
    // Typed answers and names reach screen_printf as values: no escape
    // sequence, shift or C1 byte (an ESC once bit 7 is cleared) gets through;
    // the editing controls and the profile's own texts do.
    EXPECT_EQ(capture([] { screen_printf("%s", "a\x1b[2J\x0e\x05\x7f\a\b\t\r\nb"); }),
              "a^[2J^^^\a\b\t\r\nb");
    // A highlighted control code (9Bh, ESC once bit 7 is cleared; 8Ah, a line
    // feed) shows as the highlighted stand-in.
    EXPECT_EQ(capture([] { screen_printf("%s", "\2331m\212"); }),
              "\x1b[7m^\x1b[0m1m\x1b[7m^\x1b[0m");
    EXPECT_EQ(capture([] { profile_printf("\033E%s", "v"); }), "\033Ev");
}

TEST_F(console, highlight_at_the_buffer_boundary_splits_but_keeps_the_bytes) {
    std::string plain(99, '.');
    auto writes = capture_writes([&] { screen_printf("%s\xC1z", plain.c_str()); });
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].size(), 100u);
    EXPECT_EQ(joined(writes), plain + "\x1b[7mA\x1b[0mz");
}

TEST_F(console, clear_screen_uses_the_selected_string) {
    EXPECT_EQ(capture(clear_screen), "\x1b[H\x1b[2J");
    under_concurrent = 1;
    EXPECT_EQ(capture(clear_screen), "\033E");
}

TEST_F(console, profile_fields_are_read_as_the_image_holds_them) {
    // The fields as built: string, NUL, blank filler, NUL last.
    const char expected_on[11] = {'\x1b', '[', '7', 'm', 0, ' ', ' ', ' ', ' ', ' ', 0};
    EXPECT_EQ(std::memcmp(profile.reverse_on[0], expected_on, sizeof expected_on), 0);
    EXPECT_EQ(profile.clear_concurrent[11], 0);
    EXPECT_STREQ(profile.marker, "Profile Start->");

    terminal_profile saved = profile;
    std::memcpy(profile.reverse_on[0], "\x1b[1m\0", 5);
    EXPECT_EQ(capture([] { screen_printf("\xC1"); }), "\x1b[1mA\x1b[0m");
    // A field patched without its NUL is cut at the field's end.
    std::memset(profile.reverse_on[0], 'Q', sizeof profile.reverse_on[0]);
    EXPECT_EQ(capture([] { screen_printf("\xC1"); }), std::string(11, 'Q') + "A\x1b[0m");
    // A reverse string with bit 7 set (the 8-bit CSI) goes out as it is, not highlighted itself.
    // ("\233" is 9Bh in octal, which stops after three digits.)
    std::memcpy(profile.reverse_on[0], "\2337m", 4);
    std::memcpy(profile.reverse_off[0], "\2330m", 4);
    EXPECT_EQ(capture([] { screen_printf("a\xC1"); }), "a\2337mA\2330m");
    profile = saved;
}

TEST_F(console, messages_print_byte_for_byte) {
    EXPECT_EQ(capture([] { report_error(ERROR_RETURN, message_number{3}, 'C', 12); }),
              "\a\nInsufficient space left on C: (12K)\n");
    EXPECT_EQ(capture([] { report_error(ERROR_RETURN, message_number{0}, 2048); }),
              "\aCan't allocate 2048 bytes.\n");
    EXPECT_EQ(capture([] { report_error(ERROR_RETURN, message_number{7}); }),
              "\a\nSorry - not enough memory\n");
    EXPECT_EQ(capture([] { report_error(ERROR_RETURN, message_number{9}); }),
              "\a  Invalid drive.\n");
    EXPECT_EQ(capture([] { report_error(ERROR_RETURN, message_number{10}, "B:\\X"); }),
              "\a\n  Cannot copy to path \"B:\\X\".");
    EXPECT_EQ(capture([] { report_error(ERROR_RETURN, message_number{12}); }),
              "\a\n  File cannot be renamed!");
    EXPECT_EQ(capture([] { report_error(ERROR_RETURN, message_number{14}, 11); }),
              "\a\nSorry, I don't know how to deal with this version (11)\n");
    EXPECT_EQ(capture([] { report_error(ERROR_RETURN, message_number{18}, 1024); }),
              "\a\nWarning: Too many files in directory (> 1024 files).\n");
    EXPECT_EQ(capture([] { report_error(ERROR_RETURN, message_number{21}, 16, 12); }),
              "\a\nFile packed with 16 bits, I can only handle 12\n");
    // A number outside the table prints nothing and returns with ERROR_RETURN.
    EXPECT_EQ(capture([] { report_error(ERROR_RETURN, message_number{22}); }), "");
    EXPECT_EQ(capture([] { report_error(ERROR_RETURN, message_number{-1}); }), "");
}

TEST_F(console, mode_one_abandons_after_printing) {
    std::string out;
    bool jumped = false;
    out = capture([&] {
        try {
            report_error(ERROR_ABANDON, message_number{4}, "A.TXT");
        } catch (const browse_jump&) {
            jumped = true;
        }
    });
    EXPECT_TRUE(jumped);
    EXPECT_EQ(out, "\a\nCan't open file \"A.TXT\".\n");
}

TEST(console_death, mode_two_ends_with_status_one) {
    EXPECT_EXIT(
        {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            report_error(ERROR_FATAL, message_number{7});
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(console, save_string_copies) {
    const char text[] = "C:\\COMMAND.COM";
    char* copy = save_string(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    std::free(copy);
    void* block = malloc_or_error(0);
    EXPECT_NE(block, nullptr);
    std::free(block);
}

TEST_F(console, abort_keys) {
    for (int key : std::vector<int>{'x', 'X', 0x18, 0x03, 0x1b})
        EXPECT_TRUE(is_abort_key(key)) << key;
    for (int key : std::vector<int>{0, 'a', 'Y', '\r', 0x98, 256, -1})
        EXPECT_FALSE(is_abort_key(key)) << key;
}

TEST_F(console, line_editor) {
    struct line_case {
        std::string keys;
        std::string line;
        std::string screen;
    };
    const line_case cases[] = {
        {"AB\bC\r", "AC", "AB\b \bC\n"},
        {"\bX\r", "X", "X\n"},
        {"abc\x1b", "", "abc\n"},
        {"ab\x03", "", "ab\n"},
        {"ab\x1a", "", "ab\n"},
        {"ok\n", "ok", "ok\n"},
        {std::string("\0Hx\r", 4), "x", "x\n"},  // an extended key types nothing
        // Control codes are stored, and echoed as one column each.
        {"a\tb\x01\x0e\r", "a\tb\x01\x0e", "a^b^^\n"},
        {"a\x0e\bb\r", "ab", "a^\b \bb\n"},
        {"\r", "", "\n"},
    };
    for (const auto& c : cases) {
        keyboard_pipe keys(c.keys);
        char buffer[LINE_SIZE];
        std::memset(buffer, '#', sizeof buffer);
        int empty = -1;
        std::string screen = capture([&] { empty = prompt_line(buffer); });
        EXPECT_EQ(std::string(buffer), c.line) << "keys " << c.keys;
        EXPECT_EQ(screen, c.screen) << "keys " << c.keys;
        EXPECT_EQ(empty, c.line.empty() ? 1 : 0) << "keys " << c.keys;
    }
}

TEST_F(console, line_ends_by_itself_at_127) {
    keyboard_pipe keys(std::string(130, 'k') + "\r");
    char buffer[LINE_SIZE + 4];
    std::memset(buffer, '#', sizeof buffer);
    std::string screen = capture([&] { get_line(buffer); });
    EXPECT_EQ(std::strlen(buffer), 127u);
    EXPECT_EQ(buffer[128], '#');  // nothing written past the line and its NUL
    EXPECT_EQ(screen, std::string(127, 'k') + "\n");
    // The keys after the 127th were not taken by the editor.
    EXPECT_EQ(capture([&] { get_line(buffer); }), "kkk\n");
    EXPECT_STREQ(buffer, "kkk");
}

TEST_F(console, answers_and_piped_polls) {
    keyboard_pipe keys("yxn");
    int answer = 0;
    EXPECT_EQ(capture([&] { answer = read_answer(); }), "y");
    EXPECT_EQ(answer, 'Y');
    // A poll sees no key in piped input: the x is kept for the next waiting read.
    EXPECT_EQ(capture([&] { answer = check_abort(); }), "");
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(capture([&] { answer = read_answer(); }), "x");
    EXPECT_EQ(answer, 'X');
    capture([&] { answer = read_answer(); });
    EXPECT_EQ(answer, 'N');
}

// An extended key is read whole: its scan code (here 58h, the code of X) never
// arrives as a key of its own, neither as an answer nor at a waiting read.
TEST_F(console, extended_keys_are_read_whole) {
    keyboard_pipe keys(
        std::string("\0X"
                    "s"
                    "\0Pq",
                    6));
    int key = -1;
    capture([&] { key = read_answer(); });
    EXPECT_EQ(key, 0);
    capture([&] { key = read_answer(); });
    EXPECT_EQ(key, 'S');
    EXPECT_EQ(read_key(), 0);
    EXPECT_EQ(read_key(), 'q');
}

// Keys typed at a terminal reach the non-waiting poll of check_abort.
TEST_F(console, abort_check_at_a_terminal) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    redirected_fd input(0, slave);
    dos_init();

    // Polls until check_abort answers 1 or the time is up; the number of 0 answers before.
    auto poll_until_abort = [](int& zeros) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        zeros = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (check_abort() == 1) return true;
            ++zeros;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    for (const char* abort_key : {"x", "X", "\x18", "\x03", "\x1b"}) {
        ASSERT_EQ(::write(master, "q", 1), 1);
        ASSERT_EQ(::write(master, abort_key, 1), 1);
        int zeros = 0;
        bool aborted = false;
        std::string screen = capture([&] { aborted = poll_until_abort(zeros); });
        EXPECT_TRUE(aborted) << abort_key;
        EXPECT_GE(zeros, 1);  // the q was taken and dropped first
        EXPECT_EQ(screen, "\n\a--Aborted--\n");
    }
    // Another key is consumed: the answer that follows is the next key.
    ASSERT_EQ(::write(master, "y", 1), 1);
    int zeros = 0;
    std::string screen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < deadline) {
        screen += capture([&] { zeros += check_abort(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(zeros, 0);
    EXPECT_EQ(screen, "");
    ASSERT_EQ(::write(master, "n", 1), 1);
    int answer = 0;
    capture([&] { answer = read_answer(); });
    EXPECT_EQ(answer, 'N');

    input.restore();
    dos_init();
    ::close(slave);
    ::close(master);
}

}  // namespace
