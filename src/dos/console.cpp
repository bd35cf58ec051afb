// Console services on the host: the terminal in raw mode, keys decoded into
// DOS key codes, console output straight to standard output, and the layer's
// start-up.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "dos/keyboard.h"
#include "dos/layer.h"
#include "dos/printer.h"

namespace {

constexpr int INPUT_FD = 0;
constexpr int OUTPUT_FD = 1;
constexpr std::size_t READ_CHUNK = 64;
// Decoded keys waiting for a read: one chunk of bytes gives at most two codes
// per byte, plus the two of a timeout.
constexpr std::size_t KEY_QUEUE_SIZE = 2 * READ_CHUNK + 2;

struct queued_key {
    std::uint8_t code;
    bool no_echo;  // part of an extended key: 01h echoes nothing for it
};

struct console_state {
    bool input_is_terminal = false;
    // Read by the signal handlers, hence sig_atomic_t.
    volatile std::sig_atomic_t have_original = 0;  // original_mode holds the terminal's own mode
    volatile std::sig_atomic_t raw = 0;  // the terminal is (or is being put) in our raw mode
    termios original_mode{};
    termios raw_mode{};
    key_decoder decoder;
    timespec last_byte_time{};  // when the byte that left a sequence pending came
    char last_output = '\n';    // the last byte written to standard output
    queued_key queue[KEY_QUEUE_SIZE] = {};
    std::size_t queue_head = 0;
    std::size_t queue_count = 0;
    // Input arriving on the terminal raises SIGIO through a description of the
    // terminal of our own (so the shell's stays as it was), and the handler
    // sets input_signalled: a poll asks the terminal only then, which keeps
    // the abort check of a long walk cheap and still sees every waiting byte.
    int signal_fd = -1;
    volatile std::sig_atomic_t input_signalled = 1;
    bool handlers_installed = false;
    void (*input_end_handler)() = nullptr;
};

console_state console;

// ---- Terminal modes -----------------------------------------------------------

void set_terminal(const termios& mode) {
    while (tcsetattr(INPUT_FD, TCSADRAIN, &mode) != 0 && errno == EINTR) {
    }
}

void enter_raw_mode() {
    if (!console.have_original || console.raw) return;
    // Marked first: a signal arriving during the change still puts the terminal back.
    console.raw = 1;
    set_terminal(console.raw_mode);
}

// Async-signal-safe: only tcsetattr on a prepared mode.
void leave_raw_mode() {
    if (!console.have_original || !console.raw) return;
    const int saved_errno = errno;
    tcsetattr(INPUT_FD, TCSADRAIN, &console.original_mode);
    console.raw = 0;
    errno = saved_errno;
}

void end_by_signal(int signal_number) {
    leave_raw_mode();
    // End as the signal would have ended us, so the parent sees the cause.
    std::signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal_number);
    _exit(128 + signal_number);
}

void resume_after_stop(int) {
    // The shell restored its own mode while we were stopped.
    const int saved_errno = errno;
    if (console.raw) tcsetattr(INPUT_FD, TCSADRAIN, &console.raw_mode);
    errno = saved_errno;
}

void note_input(int) {
    console.input_signalled = 1;
}

// Input signals on or off (off while a child program has the terminal). Any
// byte that came unsignalled is looked for at the next poll.
void watch_input(bool on) {
    if (console.signal_fd >= 0) {
        const int flags = fcntl(console.signal_fd, F_GETFL);
        if (flags < 0 ||
            fcntl(console.signal_fd, F_SETFL, on ? flags | O_ASYNC : flags & ~O_ASYNC) != 0) {
            close(console.signal_fd);
            console.signal_fd = -1;  // polls ask every time
        }
    }
    console.input_signalled = 1;
}

void open_signal_fd() {
    if (console.signal_fd >= 0) close(console.signal_fd);
    console.signal_fd = open("/proc/self/fd/0", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (console.signal_fd >= 0 && fcntl(console.signal_fd, F_SETOWN, getpid()) != 0) {
        close(console.signal_fd);
        console.signal_fd = -1;
    }
    watch_input(true);
}

void at_exit() {
    end_print_job();
    finish_console_line();
    leave_raw_mode();
}

void install_handlers() {
    if (console.handlers_installed) return;
    console.handlers_installed = true;
    // A write beyond the file-size limit then comes back short instead of ending us.
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = end_by_signal;
    sigemptyset(&action.sa_mask);
    // SIGQUIT from outside, and SIGABRT (an assertion, an uncaught exception),
    // end the program too: the terminal must not stay raw after them either.
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT})
        sigaction(signal_number, &action, nullptr);
    action.sa_handler = resume_after_stop;
    action.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &action, nullptr);
    action.sa_handler = note_input;
    sigaction(SIGIO, &action, nullptr);
    std::atexit(at_exit);
}

// ---- Reading bytes ----------------------------------------------------------------

timespec now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

long elapsed_us(const timespec& since) {
    const timespec t = now();
    return (t.tv_sec - since.tv_sec) * 1000000L + (t.tv_nsec - since.tv_nsec) / 1000L;
}

long elapsed_ms(const timespec& since) {
    return elapsed_us(since) / 1000;
}

void push_codes(const key_codes& codes) {
    for (int i = 0; i < codes.count; ++i) {
        if (console.queue_count >= KEY_QUEUE_SIZE) return;  // bound of queue[]
        const std::size_t slot = (console.queue_head + console.queue_count) % KEY_QUEUE_SIZE;
        console.queue[slot] = {codes.code[i], codes.extended};
        ++console.queue_count;
    }
}

queued_key pop_key() {
    const queued_key key = console.queue[console.queue_head];
    console.queue_head = (console.queue_head + 1) % KEY_QUEUE_SIZE;
    --console.queue_count;
    return key;
}

[[noreturn]] void input_ended() {
    if (console.input_end_handler != nullptr) console.input_end_handler();
    dos_terminate(0);  // the handler must not return; end as X does if it does
}

// Waits up to timeout_ms (-1: for ever) for input. 1 ready, 0 timed out.
int wait_for_input(int timeout_ms) {
    pollfd fd{INPUT_FD, POLLIN, 0};
    for (;;) {
        const int ready = poll(&fd, 1, timeout_ms);
        if (ready >= 0) return ready > 0 ? 1 : 0;
        if (errno != EINTR) return 1;  // let the read report the failure
    }
}

// Reads what the terminal has and decodes it. False at the end of the input.
bool read_terminal_bytes() {
    std::uint8_t bytes[READ_CHUNK];
    ssize_t count;
    do {
        count = read(INPUT_FD, bytes, sizeof bytes);
    } while (count < 0 && errno == EINTR);
    if (count < 0 && errno == EAGAIN) return true;
    if (count <= 0) return false;
    if (static_cast<std::size_t>(count) == sizeof bytes)
        console.input_signalled = 1;  // more may wait
    for (ssize_t i = 0; i < count; ++i) push_codes(decode_key_byte(console.decoder, bytes[i]));
    if (key_sequence_pending(console.decoder)) console.last_byte_time = now();
    return true;
}

// A pending sequence whose delay has run out is settled (a lone ESC becomes Escape).
void settle_pending_sequence() {
    if (key_sequence_pending(console.decoder) &&
        elapsed_ms(console.last_byte_time) >= ESCAPE_DELAY_MS)
        push_codes(decode_key_timeout(console.decoder));
}

queued_key wait_terminal_key() {
    while (console.queue_count == 0) {
        if (key_sequence_pending(console.decoder)) {
            const long left = ESCAPE_DELAY_MS - elapsed_ms(console.last_byte_time);
            if (left <= 0 || wait_for_input(static_cast<int>(left)) == 0) {
                push_codes(decode_key_timeout(console.decoder));
                continue;
            }
        } else {
            wait_for_input(-1);
        }
        if (!read_terminal_bytes()) {
            // A hung-up terminal: an unfinished Escape still counts, then the end.
            push_codes(decode_key_timeout(console.decoder));
            if (console.queue_count == 0) input_ended();
        }
    }
    return pop_key();
}

// Piped keys are taken one byte at a time, so that a child program started
// from the script reads exactly what follows.
queued_key wait_piped_key() {
    std::uint8_t byte = 0;
    for (;;) {
        const ssize_t count = read(INPUT_FD, &byte, 1);
        if (count == 1) return {byte, false};
        if (count < 0 && errno == EINTR) continue;
        // Input left non-blocking by whoever opened it: wait for the next
        // byte rather than take "nothing yet" for the end.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_for_input(-1);
            continue;
        }
        input_ended();
    }
}

// A command key (01h) ends a print job: the program has gone back to its
// commands. A read without echo (08h) only pushes out what is buffered, so a
// print paused with Ctrl-S stays one job.
enum class print_job { end, flush };

queued_key wait_key(print_job job) {
    if (job == print_job::end)
        end_print_job();
    else
        flush_print_job();
    if (console.queue_count > 0) return pop_key();
    return console.input_is_terminal ? wait_terminal_key() : wait_piped_key();
}

// Whether a byte may go to the host terminal as it is. DOS shows every byte,
// but a control character other than the editing ones would change the
// terminal's state: ESC starts a sequence that eats the next output, SO
// switches the character set, ENQ asks for an answer that comes back as keys,
// and the C1 bytes 80h-9Fh act as ESC sequences on 8-bit terminals.
bool safe_for_terminal(std::uint8_t c) {
    if (c == 0x07 || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D) return true;
    return (c >= 0x20 && c < 0x7F) || c >= 0xA0;
}

// What 01h may show of a key: an unsafe one is read but not echoed.
bool echoes(const queued_key& key) {
    return !key.no_echo && safe_for_terminal(key.code);
}

void write_all(const char* data, std::size_t length) {
    note_console_output(data, length);
    while (length > 0) {
        const ssize_t written = write(OUTPUT_FD, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // output gone: nothing more to do with it
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

}  // namespace

// ---- Layer services -------------------------------------------------------------

void dos_init() {
    // Big blocks (the listing of a huge directory) are mapped alone and go back
    // to the host when freed; a heap would keep the largest ever held.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    init_drives();
    init_memory();
    init_console();
    init_printer();
}

std::string dos_setting_problem() {
    for (std::string problem : {drive_map_problem(std::getenv("AMBL_DRIVES")),
                                memory_setting_problem(std::getenv("AMBL_MEMORY")),
                                printer_setting_problem(std::getenv("AMBL_PRINTER"))})
        if (!problem.empty()) return problem;
    return {};
}

void dos_set_input_end_handler(void (*handler)()) {
    console.input_end_handler = handler;
}

void init_console() {
    install_handlers();
    console.queue_head = 0;
    console.queue_count = 0;
    console.input_is_terminal = isatty(INPUT_FD) == 1;
    int erase_char = 0;
    if (console.input_is_terminal) {
        termios mode{};
        if (tcgetattr(INPUT_FD, &mode) == 0) {
            // Called again while raw, the mode to go back to is still the one saved first.
            if (!console.raw) console.original_mode = mode;
            console.have_original = 1;
            termios raw = console.original_mode;
            raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
            // Enter arrives as CR, Ctrl-S and Ctrl-Q as keys, bytes unchanged.
            raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
            // A line feed on the terminal is followed by a carriage return, as on DOS.
            raw.c_oflag |= OPOST | ONLCR;
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            console.raw_mode = raw;
            const cc_t erase = console.original_mode.c_cc[VERASE];
            if (erase != _POSIX_VDISABLE && (erase < 0x20 || erase == 0x7F)) erase_char = erase;
            console.raw = 0;  // force the set below
            enter_raw_mode();
            open_signal_fd();
        } else {
            console.input_is_terminal = false;
        }
    }
    if (!console.input_is_terminal) {
        console.have_original = 0;
        console.raw = 0;
        if (console.signal_fd >= 0) close(console.signal_fd);
        console.signal_fd = -1;
    }
    reset_key_decoder(console.decoder, erase_char);
}

void restore_terminal() {
    watch_input(false);
    leave_raw_mode();
}

void note_console_output(const char* data, std::size_t length) {
    if (length > 0) console.last_output = data[length - 1];
}

void finish_console_line() {
    termios mode{};
    if (console.last_output == '\n') return;
    // Our raw mode turns a line feed into CR LF; a terminal's own mode may not.
    // A file or a pipe ends with a line feed, as a text file does.
    const bool terminal = tcgetattr(OUTPUT_FD, &mode) == 0;
    if (!terminal || ((mode.c_oflag & OPOST) != 0 && (mode.c_oflag & ONLCR) != 0))
        write_all("\n", 1);
    else
        write_all("\r\n", 2);
}

// Raw mode again after a child program ran with the terminal's own mode.
void resume_terminal() {
    enter_raw_mode();
    watch_input(true);
}

int dos_device_info(int handle) {
    if (handle < 0 || handle > 2) return -1;
    if (isatty(handle) != 1) return 0;  // a file or a pipe
    return DEVICE_INFO_DEVICE | (handle == 0 ? DEVICE_INFO_CONSOLE_IN : DEVICE_INFO_CONSOLE_OUT);
}

int dos_read_key_echo() {
    const queued_key key = wait_key(print_job::end);
    if (echoes(key)) dos_put_char(static_cast<char>(key.code));
    return key.code;
}

int dos_read_key() {
    return wait_key(print_job::flush).code;
}

int dos_poll_key() {
    // Piped keys are kept for the reads that wait.
    if (!console.input_is_terminal) return -1;
    // The terminal is asked whenever a byte may have come since it was last
    // read, so a waiting byte is always seen: an abort key is never left to be
    // read as a command after the loop it was meant to stop.
    if (console.queue_count == 0 && (console.input_signalled || console.signal_fd < 0 ||
                                     key_sequence_pending(console.decoder))) {
        console.input_signalled = 0;
        if (wait_for_input(0) == 1 && !read_terminal_bytes()) {
            // The end of the input is left for the next waiting read to report.
        }
        settle_pending_sequence();
    }
    if (console.queue_count == 0) return -1;
    return pop_key().code;
}

void dos_put_char(char c) {
    // A typed line's echo and the viewer's text come here: an unsafe byte shows
    // as "^", the program's stand-in for a control character.
    const char shown = safe_for_terminal(static_cast<std::uint8_t>(c)) ? c : '^';
    write_all(&shown, 1);
}

void dos_print_string(const char* text) {
    if (text == nullptr) return;
    const char* end = std::strchr(text, '$');
    write_all(text, end != nullptr ? static_cast<std::size_t>(end - text) : std::strlen(text));
}
