// Pseudo-terminal driver for the end-to-end tests.
#include "support/pty_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr uid_t NOBODY = 65534;

// Milliseconds until the deadline, cut to a whole number: 0.9 ms left gives 0, which callers take
// as time out. A passed deadline also gives 0, since a negative timeout would make poll wait
// without limit.
int remaining_ms(clock_type::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A variable set to the empty string counts as unset and gives the fallback.
std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0 ? value : fallback;
}

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The terminal's master is non-blocking, so a full input queue shows up here; poll
            // waits up to 100 ms for room before the same bytes are tried again.
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return;  // the child is gone; its exit status tells the test
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Removes a tree, making each directory writable and searchable first so that
// read-only and unreadable directories go too. Links are removed, not followed.
void remove_tree(const std::string& path) {
    // lstat looks at a link itself, so a link to a directory takes the unlink branch and its
    // target is left alone.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);
        if (DIR* dir = ::opendir(path.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                // Following ".." would carry the removal up into the parent directory.
                if (name == "." || name == "..") continue;
                remove_tree(path + "/" + name);
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

void make_dirs(const std::string& path) {
    // Makes each leading part in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the
    // root's slash, and parts that exist already are accepted through EEXIST.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                throw std::runtime_error("mkdir " + part + ": " + std::strerror(errno));
        }
    }
}

}  // namespace

std::string binary_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    return std::string(AMBL_BINARY_DIR) + "/" + program;
}

bool runs_unprivileged(const std::string& program) {
    if (::geteuid() != 0) return true;
    const std::string path = binary_path(program);
    // Giving up root cannot be undone in a process, so a child does it and reports through its
    // exit status. access checks the real user id, which setuid has changed too when called by
    // root.
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The groups go first: once setuid has taken root away, setgroups and setgid would be
        // refused.
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
            ::_exit(1);
        ::_exit(::access(path.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

pty_session::pty_session(const pty_options& options) {
    // A write to a pipe whose reader has ended must fail, not kill the test.
    ::signal(SIGPIPE, SIG_IGN);

    // Environment and arguments are built before the fork: the child only execs.
    std::map<std::string, std::string> env_map = {
        {"PATH", env_or("PATH", "/usr/local/bin:/usr/bin:/bin")},
        {"HOME", env_or("HOME", "/tmp")},
        {"TERM", "xterm"},
        {"LANG", "C"},
    };
    for (const auto& [name, value] : options.env) env_map[name] = value;
    // Removal comes last, so a name in both env and unset is absent from the child, as are
    // defaults such as HOME when listed.
    for (const auto& name : options.unset) env_map.erase(name);
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env_map) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers are taken once env_strings is complete; a later push_back could move the
    // strings and leave them dangling. argv below is built in the same order.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string path = binary_path(options.program);
    std::vector<std::string> arg_strings = {path};
    arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.cols);
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    // The mode before the child runs, taken before the fork so the child cannot race it.
    termios mode{};
    ::tcgetattr(master_, &mode);
    if (options.inert_terminal) {
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ISIG);
        mode.c_iflag &= ~static_cast<tcflag_t>(IXON);
        ::tcsetattr(slave, TCSANOW, &mode);
    }
    // The mode is saved after the inert_terminal changes, so terminal_restored() compares with the
    // mode the child really started in.
    initial_mode_.resize(sizeof mode);
    std::memcpy(initial_mode_.data(), &mode, sizeof mode);

    int pipe_fds[2] = {-1, -1};
    if (options.stdin_pipe && ::pipe(pipe_fds) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        ::close(master_);
        // login_tty starts a new session, makes the terminal its controlling one and puts it on
        // descriptors 0 to 2. Exit status 126 stands for a failed setup step, 127 for a failed
        // exec.
        if (::login_tty(slave) != 0) ::_exit(126);
        // This has to follow login_tty, which would put the terminal back on descriptor 0. Output
        // and errors still go to the terminal.
        if (options.stdin_pipe) {
            ::dup2(pipe_fds[0], 0);
            ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
        }
        // Descriptors inherited from the test process go. If this child held the write end of
        // another session's pipe, close_input() there would not bring that child an end of input.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        sigset_t all;
        // The set is empty despite its name: installing it unblocks all signals, as a blocked mask
        // would survive exec.
        sigemptyset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        // Ignored signals stay ignored across exec, and this constructor has set SIGPIPE to be
        // ignored, so the defaults are restored here.
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGCHLD})
            ::signal(sig, SIG_DFL);
        // The directory is entered before the user changes, so a child started by root does this
        // with root's rights.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        if (options.file_size_limit >= 0) {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.unprivileged && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
                ::_exit(126);
        }
        ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(slave);
    // With the read end closed here, a write after the child has gone fails with EPIPE and ends
    // write_all instead of filling a pipe that nobody reads.
    if (options.stdin_pipe) {
        ::close(pipe_fds[0]);
        input_pipe_ = pipe_fds[1];
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

pty_session::~pty_session() {
    // status_ is -1 until the child has been reaped. After that its pid may belong to another
    // process and must not be signalled; send_signal() keeps the same rule.
    if (pid_ > 0 && status_ == -1) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        // Waiting after the kill reaps the child, so no zombie stays behind in the test process.
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    if (input_pipe_ >= 0) ::close(input_pipe_);
    if (master_ >= 0) ::close(master_);
}

void pty_session::send(std::string_view keys) {
    int fd = input_pipe_ >= 0 ? input_pipe_ : master_;
    write_all(fd, keys.data(), keys.size());
}

void pty_session::close_input() {
    if (input_pipe_ >= 0) ::close(input_pipe_);
    // From here on send() writes to the terminal, since it picks the pipe by this value.
    input_pipe_ = -1;
}

void pty_session::send_signal(int signal) {
    if (pid_ > 0 && status_ == -1) ::kill(pid_, signal);
}

// Waits up to timeout_ms for output, then takes everything that is there.
// Returns having read nothing when the time ran out or the terminal closed.
void pty_session::read_available(int timeout_ms) {
    if (master_ < 0) return;
    pollfd p{master_, POLLIN, 0};
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready <= 0) return;
    char chunk[4096];
    // The master is non-blocking, so reading goes on until EAGAIN says that the buffer is empty.
    // One call can thus append many chunks.
    for (;;) {
        ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n > 0) {
            transcript_.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        // EIO (or 0): every holder of the terminal's other side has closed it.
        eof_ = true;
        return;
    }
}

bool pty_session::expect(std::string_view text, int timeout_ms) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Each round searches again from the mark, so text split between two reads is found: "Tag"
        // alone fails, and "Tagging" matches once "ging" has come. A failed expect leaves the mark
        // where it was.
        std::size_t pos = transcript_.find(text, mark_);
        if (pos != std::string::npos) {
            mark_ = pos + text.size();
            return true;
        }
        int left = remaining_ms(deadline);
        // The search comes before this test, so text already in the transcript is found even with
        // a timeout of 0.
        if (left == 0 || eof_) return false;
        std::size_t before = transcript_.size();
        read_available(left);
        // After the child is gone a closed terminal reports ready with nothing to read.
        if (transcript_.size() == before && status_ != -1) eof_ = true;
    }
}

std::string pty_session::settle(int quiet_ms) {
    // Each arrival starts a new quiet period, so the call can last much longer than quiet_ms.
    while (!eof_) {
        std::size_t before = transcript_.size();
        read_available(quiet_ms);
        if (transcript_.size() == before) break;
    }
    std::string rest = transcript_.substr(std::min(mark_, transcript_.size()));
    mark_ = transcript_.size();
    return rest;
}

const std::string& pty_session::transcript() const {
    return transcript_;
}

int pty_session::unread_input() const {
    if (master_ < 0 || status_ != -1) return 0;
    // The queue is the terminal side's: ask it through a descriptor of our own.
    const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // A terminal that cannot be opened or asked counts as having nothing waiting.
    if (slave < 0) return 0;
    int waiting = 0;
    if (::ioctl(slave, FIONREAD, &waiting) != 0) waiting = 0;
    ::close(slave);
    return waiting;
}

bool pty_session::wait_input_taken(int timeout_ms) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (ended() || unread_input() == 0) return true;
        int left = remaining_ms(deadline);
        if (left == 0) return false;
        // Once the terminal is closed, read_available would return at once and this loop would
        // spin; poll without descriptors just sleeps. wait_exit() does the same.
        if (eof_)
            ::poll(nullptr, 0, std::min(left, 2));
        else
            read_available(std::min(left, 2));
    }
}

bool pty_session::wait_quiet(int quiet_ms, int timeout_ms) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // ended() can be true while the last output is still buffered, so drain() collects it
        // before the return.
        if (eof_ || ended()) {
            drain();
            return true;
        }
        int left = remaining_ms(deadline);
        if (left == 0) return false;
        std::size_t before = transcript_.size();
        // The wait is cut to the time left, and a cut wait proves no quiet: with quiet_ms 50 and
        // 30 ms left, 30 silent ms do not pass the left >= quiet_ms test below, and the next round
        // returns false.
        read_available(std::min(left, quiet_ms));
        // Asked after the quiet time: keys just sent may not have reached the
        // terminal's queue when the wait began.
        if (transcript_.size() == before && left >= quiet_ms && unread_input() == 0) return true;
    }
}

bool pty_session::wait_raw_mode(int timeout_ms) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        termios mode{};
        // Both sides of a pseudo-terminal share one mode, so the master shows what the child set.
        // Line mode (ICANON) being off is the whole test for raw.
        if (::tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON) == 0) return true;
        int left = remaining_ms(deadline);
        if (left == 0 || ended()) return false;
        read_available(std::min(left, 2));
    }
}

bool pty_session::ended() {
    if (status_ != -1) return true;
    int raw = 0;
    // WNOHANG returns 0 while the child runs. A child can be reaped just once, so the result is
    // kept in status_ for later calls here and in wait_exit().
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}

int pty_session::wait_exit(int timeout_ms) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (status_ == -1) {
        int raw = 0;
        pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        int left = remaining_ms(deadline);
        // A timeout leaves the child running and status_ unset, so the wait can be repeated.
        if (left == 0) return -1;
        // Keep draining so a child writing a lot is never blocked on a full terminal.
        if (eof_)
            ::poll(nullptr, 0, std::min(left, 10));
        else
            read_available(std::min(left, 10));
    }
    // This also runs when ended() had already reaped the child, so the transcript takes in its
    // last output either way.
    drain();
    return status_;
}

void pty_session::drain() {
    // What the child wrote before it ended is still in the terminal's buffer.
    while (!eof_) {
        // A read that adds nothing ends the loop, since a timeout of 0 does not wait for more.
        std::size_t before = transcript_.size();
        read_available(0);
        if (transcript_.size() == before) break;
    }
}

bool pty_session::terminal_restored() const {
    if (master_ < 0 || initial_mode_.size() != sizeof(termios)) return false;
    termios start{};
    termios now{};
    std::memcpy(&start, initial_mode_.data(), sizeof start);
    if (::tcgetattr(master_, &now) != 0) return false;
    // Fields are compared one by one: the four flag words and the control characters count, while
    // line speeds are left out.
    return start.c_iflag == now.c_iflag && start.c_oflag == now.c_oflag &&
           start.c_cflag == now.c_cflag && start.c_lflag == now.c_lflag &&
           std::memcmp(start.c_cc, now.c_cc, sizeof start.c_cc) == 0;
}

temp_dir::temp_dir() : temp_dir(env_or("TMPDIR", "/tmp")) {}

temp_dir::temp_dir(const std::string& parent) {
    // mkdtemp replaces the six X's in place, so the pattern is a string of our own that it may
    // write to.
    std::string pattern = parent + "/ambl-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    // The canonical path, so that paths the program reports compare equal.
    char resolved[PATH_MAX];
    // When the path cannot be resolved, the name as made is kept.
    path_ = ::realpath(pattern.c_str(), resolved) != nullptr ? resolved : pattern;
}

temp_dir::~temp_dir() {
    remove_tree(path_);
}

std::string temp_dir::write(const std::string& relative, std::string_view content) const {
    std::string full = path_ + "/" + relative;
    std::size_t slash = full.rfind('/');
    // Everything before the last slash is made: "a/b.txt" needs path_/a, while a plain name gives
    // path_ itself, which exists already.
    make_dirs(full.substr(0, slash));
    // O_TRUNC empties an existing file first, so shorter content leaves no old tail.
    int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("create " + full + ": " + std::strerror(errno));
    write_all(fd, content.data(), content.size());
    ::close(fd);
    return full;
}

std::string temp_dir::mkdir(const std::string& relative) const {
    std::string full = path_ + "/" + relative;
    make_dirs(full);
    return full;
}

std::string read_file(const std::string& path) {
    // In blocks, not a character at a time: tests read whole built programs.
    std::string content;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return content;
    char block[65536];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the loop like the end of the file, and what was read before it is
        // returned.
        if (n <= 0) break;
        content.append(block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

pty_options options_in(const temp_dir& dir, const std::string& program) {
    pty_options options;
    options.program = program;
    options.cwd = dir.path();
    // Drive C and the working directory are the same directory. Callers may append further drives
    // to this value after a comma.
    options.env["AMBL_DRIVES"] = "C=" + dir.path();
    return options;
}
