#pragma once
// Drives a built ambl/ambrel through a pseudo-terminal for end-to-end tests.

#include <map>
#include <string>
#include <string_view>
#include <vector>

// The path of a built program of this build tree ("ambl", "ambrel", "ambpatch").
std::string binary_path(const std::string& program);

struct pty_options {
    std::string program = "ambrel";  // a name of binary_path, or a full path
    std::vector<std::string> args;
    std::string cwd;                         // host working directory of the child
    std::map<std::string, std::string> env;  // set on top of a small clean environment
    std::vector<std::string> unset;          // removed from that environment
    long file_size_limit = -1;               // RLIMIT_FSIZE of the child in bytes, -1 none
    // true: a child started by root runs as nobody (65534), so that file
    // permissions hold for it; anyone else's child runs as they do.
    bool unprivileged = false;
    bool stdin_pipe = false;  // keys through a pipe instead of the terminal
    // true: the terminal starts without echo, signal keys and flow control, so
    // keys typed while it is in its own mode (while ! runs a child, as the
    // program ends) neither show in the transcript nor end or stop anything.
    bool inert_terminal = false;
    int rows = 24;
    int cols = 80;
};

// Whether a child with unprivileged set can run program here: as root, when
// nobody may reach and execute it (a build under /root may not be); always
// for anyone else.
bool runs_unprivileged(const std::string& program);

// The clean environment: PATH, HOME, TERM=xterm, LANG=C, and nothing else
// (no OS, no COMSPEC, no AMBL_*), unless options add them.
class pty_session {
   public:
    explicit pty_session(const pty_options& options);
    ~pty_session();  // kills the child if it still runs
    pty_session(const pty_session&) = delete;
    pty_session& operator=(const pty_session&) = delete;

    void send(std::string_view keys);  // to the terminal, or the pipe with stdin_pipe
    void close_input();                // ends the pipe (stdin_pipe only)
    void send_signal(int signal);      // to the child, as from another process
    // Waits until text appears after the mark; true when it did, and the mark
    // moves past it. The transcript holds the raw bytes the terminal received.
    bool expect(std::string_view text, int timeout_ms = 5000);
    // Reads what arrives until nothing more comes for quiet_ms; returns the bytes after the mark
    // and moves the mark to the end.
    std::string settle(int quiet_ms = 300);
    const std::string& transcript() const;
    std::size_t mark() const { return mark_; }  // where the next expect starts looking
    // Keys sent to the terminal that the child has not read yet; 0 once the child is gone.
    int unread_input() const;
    // Reads the child's output until it has read every key sent (true) or
    // timeout_ms pass with keys still unread (false). A child that ended has read all.
    bool wait_input_taken(int timeout_ms);
    // Reads the child's output until it has read every key sent and then wrote
    // nothing for quiet_ms (true), or timeout_ms pass first (false): the child
    // has done what the keys asked and waits for more. A child that ended is quiet.
    bool wait_quiet(int quiet_ms, int timeout_ms = 5000);
    // Reads the child's output until it has put the terminal in raw mode (true)
    // or timeout_ms pass (false). Keys typed before then would meet the line
    // discipline: Ctrl-C would be a signal.
    bool wait_raw_mode(int timeout_ms);
    // Whether the child has ended (its status is then what wait_exit gives).
    bool ended();
    // Waits for the child to end: its exit status, 128 + signal, or -1 on timeout.
    int wait_exit(int timeout_ms = 5000);
    // After the child ended: whether the terminal is back in the mode it had at start.
    bool terminal_restored() const;

   private:
    int master_ = -1;
    int input_pipe_ = -1;
    int pid_ = -1;
    int status_ = -1;
    std::string transcript_;
    std::size_t mark_ = 0;
    bool eof_ = false;  // the terminal's other side has been closed by all
    std::vector<unsigned char> initial_mode_;
    void read_available(int timeout_ms);
    void drain();  // takes what is already there, without waiting
};

// A temporary directory removed with everything in it (read-only and unreadable
// entries included). Made in $TMPDIR (else /tmp), or in the parent given.
class temp_dir {
   public:
    temp_dir();
    explicit temp_dir(const std::string& parent);
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    // Writes a file (parent directories made) with content; returns its full path.
    std::string write(const std::string& relative, std::string_view content = {}) const;
    std::string mkdir(const std::string& relative) const;

   private:
    std::string path_;
};

// The whole content of a host file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Options for a session in dir: AMBL_DRIVES=C=<dir>, cwd dir.
pty_options options_in(const temp_dir& dir, const std::string& program = "ambrel");
