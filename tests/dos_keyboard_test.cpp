// Keyboard and console services: the key decoder, piped keys, raw mode on a
// real pseudo-terminal, and console output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "dos/keyboard.h"
#include "dos/layer.h"
#include "support/redirected_fd.h"

namespace {

struct decode_case {
    const char* what;
    std::string bytes;
    std::vector<int> keys;
};

const std::vector<decode_case> DECODE_CASES = {
    {"plain keys", "aZ1 \r", {'a', 'Z', '1', ' ', '\r'}},
    {"control keys", "\x03\x13\x18\x1a", {3, 0x13, 0x18, 0x1A}},
    {"DEL is Backspace", "a\x7f", {'a', 8}},
    {"Backspace stays", "\x08", {8}},
    {"lone Escape", "\x1b", {0x1B}},
    {"Escape twice", "\x1b\x1b", {0x1B, 0x1B}},
    {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 0x48, 0, 0x50, 0, 0x4D, 0, 0x4B}},
    {"SS3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {0, 0x48, 0, 0x50, 0, 0x4D, 0, 0x4B}},
    {"CSI Home End", "\x1b[H\x1b[F", {0, 0x47, 0, 0x4F}},
    {"SS3 Home End", "\x1bOH\x1bOF", {0, 0x47, 0, 0x4F}},
    {"VT220 keys",
     "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~",
     {0, 0x47, 0, 0x52, 0, 0x53, 0, 0x4F, 0, 0x49, 0, 0x51}},
    {"VT220 function keys",
     "\x1b[15~\x1b[17~\x1b[21~\x1b[24~",
     {0, 0x3F, 0, 0x40, 0, 0x44, 0, 0x86}},
    {"VT220 with modifier", "\x1b[15;2~\x1b[3;5~", {0, 0x58, 0, 0x93}},
    {"CSI with modifier", "\x1b[1;5A\x1b[1;3D\x1b[1;2P", {0, 0x8D, 0, 0x9B, 0, 0x54}},
    {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 0x3B, 0, 0x3C, 0, 0x3D, 0, 0x3E}},
    {"Linux console F1-F5",
     "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
     {0, 0x3B, 0, 0x3C, 0, 0x3D, 0, 0x3E, 0, 0x3F}},
    {"Shift-Tab", "\x1b[Z", {0, 0x0F}},
    {"keys around a sequence", "x\x1b[Ay", {'x', 0, 0x48, 'y'}},
    {"unknown CSI dropped whole", "\x1b[99~q", {'q'}},
    {"cursor report dropped whole", "\x1b[12;40Rq", {'q'}},
    {"private CSI dropped whole", "\x1b[?1;2cq", {'q'}},
    {"unknown SS3 dropped whole", "\x1bOxq", {'q'}},
    {"Alt combination dropped", "\x1bxq", {'q'}},
    {"overlong sequence dropped whole", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12~q", {'q'}},
    {"bracketed paste marker dropped", "\x1b[200~ab\x1b[201~", {'a', 'b'}},
    {"unfinished sequence at the delay dropped", "\x1b[1;5", {}},
    {"control byte ends a sequence and counts", "\x1b[1\r", {'\r'}},
    {"Escape inside a sequence starts a new one", "\x1b[\x1b[A", {0, 0x48}},
    {"Ctrl-@ is extended key 3", std::string(1, '\0'), {0, 3}},
    {"UTF-8 characters dropped whole",
     "a\xc3\xa9"
     "b\xe2\x82\xac\xf0\x9f\x98\x80"
     "c",
     {'a', 'b', 'c'}},
    {"UTF-8 character cut short dropped, the byte after counts",
     "\xe2\x82x\xc3\x1b[A",
     {'x', 0, 0x48}},
    {"Alt with a UTF-8 character dropped whole", "\x1b\xc3\xa9q", {'q'}},
    {"unfinished UTF-8 character at the delay dropped", "\xf0\x9f\x98", {}},
    {"8-bit bytes outside a UTF-8 character as they come",
     "\x80\x9b\xc0\xff",
     {0x80, 0x9B, 0xC0, 0xFF}},
};

TEST(key_decoder, decodes_every_sequence_family) {
    for (const decode_case& c : DECODE_CASES) EXPECT_EQ(decode_keys(c.bytes), c.keys) << c.what;
}

TEST(key_decoder, maps_the_terminals_erase_character) {
    EXPECT_EQ(decode_keys("\x08\x7f", 0x08), (std::vector<int>{8, 8}));
    EXPECT_EQ(decode_keys("a\x17", 0x17), (std::vector<int>{'a', 8}));
    EXPECT_EQ(decode_keys("\x17", 0), (std::vector<int>{0x17}));
}

TEST(key_decoder, lone_escape_waits_for_the_delay) {
    key_decoder decoder;
    reset_key_decoder(decoder, 0x7F);
    EXPECT_EQ(decode_key_byte(decoder, 0x1B).count, 0);
    EXPECT_TRUE(key_sequence_pending(decoder));
    const key_codes escape = decode_key_timeout(decoder);
    ASSERT_EQ(escape.count, 1);
    EXPECT_EQ(escape.code[0], 0x1B);
    EXPECT_FALSE(key_sequence_pending(decoder));
    // The letters after a timed-out Escape are keys of their own.
    const key_codes letter = decode_key_byte(decoder, '[');
    ASSERT_EQ(letter.count, 1);
    EXPECT_EQ(letter.code[0], '[');
}

TEST(key_decoder, never_delivers_escape_followed_by_sequence_letters) {
    // Whatever follows ESC within the delay, no output holds 1Bh and then the
    // bytes of the sequence.
    for (int second = 0x20; second < 0x7F; ++second) {
        for (int third = 0x20; third < 0x7F; ++third) {
            const std::string bytes{'\x1b', static_cast<char>(second), static_cast<char>(third)};
            const std::vector<int> keys = decode_keys(bytes);
            for (std::size_t i = 0; i < keys.size(); ++i)
                ASSERT_NE(keys[i], 0x1B) << "ESC " << second << " " << third;
        }
    }
}

// ---- Through the services, with stdin replaced ------------------------------------

// Puts a descriptor on fd 0 (and optionally fd 1) for one test, then gives the originals back.
class redirected_stdio {
   public:
    explicit redirected_stdio(int input, int output = -1) : in_(0, input) {
        if (output >= 0) out_.emplace(1, output);
    }
    ~redirected_stdio() {
        restore_terminal();
        in_.restore();
        if (out_) out_->restore();
        init_console();
    }
    redirected_stdio(const redirected_stdio&) = delete;
    redirected_stdio& operator=(const redirected_stdio&) = delete;

   private:
    redirected_fd in_;
    std::optional<redirected_fd> out_;
};

struct input_ended {};
void throw_input_ended() {
    throw input_ended{};
}

std::string read_available(int fd) {
    std::string text;
    char buffer[256];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) == 1) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

TEST(piped_keys, come_as_bytes_polls_see_none_and_the_end_calls_the_handler) {
    int keys[2];
    int screen[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(pipe(screen), 0);
    {
        redirected_stdio stdio(keys[0], screen[1]);
        init_console();
        dos_set_input_end_handler(throw_input_ended);
        const std::string script = "A\x1b[A\x7f\x1b";
        ASSERT_EQ(write(keys[1], script.data(), script.size()),
                  static_cast<ssize_t>(script.size()));
        close(keys[1]);
        EXPECT_EQ(dos_poll_key(), -1);  // kept for the reads that wait
        EXPECT_EQ(dos_read_key_echo(), 'A');
        EXPECT_EQ(dos_read_key(), 0x1B);
        EXPECT_EQ(dos_read_key(), '[');
        EXPECT_EQ(dos_read_key(), 'A');
        EXPECT_EQ(dos_read_key(), 0x7F);
        EXPECT_EQ(dos_read_key_echo(), 0x1B);
        EXPECT_THROW(dos_read_key(), input_ended);
        EXPECT_THROW(dos_read_key_echo(), input_ended);
        // The echo of 01h shows A; an Escape would start a sequence on a terminal.
        EXPECT_EQ(read_available(screen[0]), "A");
        dos_set_input_end_handler(nullptr);
    }
    close(keys[0]);
    close(screen[0]);
    close(screen[1]);
}

TEST(piped_keys, non_blocking_input_waits_for_the_next_byte) {
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(fcntl(keys[0], F_SETFL, fcntl(keys[0], F_GETFL) | O_NONBLOCK), 0);
    {
        redirected_stdio stdio(keys[0]);
        init_console();
        dos_set_input_end_handler(throw_input_ended);
        // The key comes a little later; "nothing yet" is not the end of the input.
        std::thread typist([&keys] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_EQ(write(keys[1], "K", 1), 1);
            close(keys[1]);
        });
        int key = -1;
        try {
            key = dos_read_key();
        } catch (const input_ended&) {
        }
        typist.join();
        EXPECT_EQ(key, 'K');
        EXPECT_THROW(dos_read_key(), input_ended);
        dos_set_input_end_handler(nullptr);
    }
    close(keys[0]);
}

TEST(console_output, writes_in_call_order_and_06h_sends_no_control_character) {
    int screen[2];
    ASSERT_EQ(pipe(screen), 0);
    {
        redirected_stdio stdio(0, screen[1]);
        dos_put_char('\n');
        dos_print_string("ab\x1b\xff\r\n$not this");
        dos_write(STDOUT_HANDLE, "cd", 2);
        // 06h writes what a typed line or a viewed file holds: the editing
        // controls pass, ESC, SO, ENQ, DEL and the C1 bytes do not.
        for (char c : std::string("\a\b\t\x1b\x0e\x05\x7f\x9b\x80\x9f\xa0z")) dos_put_char(c);
        dos_print_string("$");
        EXPECT_EQ(read_available(screen[0]), "\nab\x1b\xff\r\ncd\a\b\t^^^^^^^\xa0z");
    }
    close(screen[0]);
    close(screen[1]);
}

TEST(terminal_keys, raw_mode_decoding_and_restore_on_a_pseudo_terminal) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    int screen[2];
    ASSERT_EQ(pipe(screen), 0);
    {
        redirected_stdio stdio(slave, screen[1]);
        init_console();
        termios raw{};
        ASSERT_EQ(tcgetattr(slave, &raw), 0);
        EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
        EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
        EXPECT_EQ(raw.c_oflag & (OPOST | ONLCR), static_cast<tcflag_t>(OPOST | ONLCR));

        EXPECT_EQ(dos_poll_key(), -1);
        const std::string typed = "\x03\x13\x18\x1a\r\x7f\x1b[A\x1b[15;2~q";
        ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        for (int expected : {3, 0x13, 0x18, 0x1A, 0x0D, 8}) EXPECT_EQ(dos_read_key(), expected);
        EXPECT_EQ(dos_read_key_echo(), 0);     // Up: no echo
        EXPECT_EQ(dos_read_key_echo(), 0x48);  // nor of its scan code
        EXPECT_EQ(dos_read_key(), 0);
        EXPECT_EQ(dos_read_key(), 0x58);
        EXPECT_EQ(dos_read_key_echo(), 'q');
        // A lone Escape arrives once the delay has passed.
        ASSERT_EQ(write(master, "\x1b", 1), 1);
        EXPECT_EQ(dos_read_key(), 0x1B);
        // A poll takes a waiting key.
        ASSERT_EQ(write(master, "x", 1), 1);
        pollfd p{slave, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        EXPECT_EQ(dos_poll_key(), 'x');
        EXPECT_EQ(dos_poll_key(), -1);
        EXPECT_EQ(read_available(screen[0]), "q");

        restore_terminal();
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        // Calling the start-up again keeps the terminal's own mode to go back to.
        init_console();
        init_console();
        restore_terminal();
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
    }
    close(master);
    close(slave);
    close(screen[0]);
    close(screen[1]);
}

// A poll never answers "no key" while a byte waits: after polls that found
// nothing, after more bytes than one read takes, and after the terminal was
// handed to a child program and back. The terminal tells of a byte by a
// signal just after the byte can be read; each arrival here waits for that
// signal, so the test does not depend on how soon the kernel sends it.
TEST(terminal_keys, a_poll_sees_every_waiting_byte) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int screen[2];
    ASSERT_EQ(pipe(screen), 0);
    {
        redirected_stdio stdio(slave, screen[1]);
        init_console();
        const auto readable = [&] {
            int count = 0;
            return ioctl(slave, FIONREAD, &count) == 0 ? count : -1;
        };
        const auto arrive = [&](const std::string& bytes) {
            sigset_t io;
            sigset_t old;
            sigemptyset(&io);
            sigaddset(&io, SIGIO);
            sigprocmask(SIG_BLOCK, &io, &old);
            sigset_t waiting = old;
            sigdelset(&waiting, SIGIO);
            ASSERT_EQ(write(master, bytes.data(), bytes.size()),
                      static_cast<ssize_t>(bytes.size()));
            while (readable() < static_cast<int>(bytes.size())) {
                const timespec limit{5, 0};
                ASSERT_EQ(ppoll(nullptr, 0, &limit, &waiting), -1) << "no signal for the input";
            }
            sigprocmask(SIG_SETMASK, &old, nullptr);
        };
        for (int round = 0; round < 200; ++round) {
            for (int i = 0; i < 3; ++i) ASSERT_EQ(dos_poll_key(), -1) << round;
            arrive("x");
            ASSERT_EQ(dos_poll_key(), 'x') << round;
        }
        arrive(std::string(150, 'a') + "x");
        for (int i = 0; i < 150; ++i) ASSERT_EQ(dos_poll_key(), 'a') << i;
        EXPECT_EQ(dos_poll_key(), 'x');
        EXPECT_EQ(dos_poll_key(), -1);
        // Typed while a child program had the terminal in its own mode: a
        // whole line, which that mode hands on (Enter arriving as a line feed).
        restore_terminal();
        ASSERT_EQ(write(master, "y\r", 2), 2);
        pollfd p{slave, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        resume_terminal();
        EXPECT_EQ(dos_poll_key(), 'y');
        EXPECT_EQ(dos_poll_key(), '\n');
        EXPECT_EQ(dos_poll_key(), -1);
    }
    close(master);
    close(slave);
    close(screen[0]);
    close(screen[1]);
}

TEST(terminal_keys, every_ending_signal_restores_the_terminal) {
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT}) {
        int master = -1;
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios before{};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(slave, 0);
            init_console();
            termios raw{};
            // Not raw: no point in the signal (the parent sees a failure).
            if (tcgetattr(0, &raw) != 0 || (raw.c_lflag & ICANON) != 0) _exit(99);
            if (signal_number == SIGABRT)
                std::abort();
            else
                kill(getpid(), signal_number);
            _exit(98);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
            << signal_number << " status " << status;
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << signal_number;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << signal_number;
        close(master);
        close(slave);
    }
}

}  // namespace
