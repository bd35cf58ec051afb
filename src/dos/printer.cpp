// The printer (05h) on the host: AMBL_PRINTER names a file (appended to) or
// "|command" (fed through /bin/sh -c). Without it the printer is "|lpr" when
// an lpr is on PATH, else the file printer.txt in the user's state directory
// ($XDG_STATE_HOME/ambl, else ~/.local/state/ambl), kept out of the
// directories the user browses.
// Characters are buffered; a job ends (flush, close) when the program waits
// for a key again or ends. A printer never holds the program up where no key
// can end the wait: a FIFO that nothing reads is a printer that is not ready,
// and a command still running when its job ends is reaped later.
#include "dos/printer.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "dos/layer.h"

extern char** environ;

namespace {

constexpr std::size_t PRINT_BUFFER_SIZE = 4096;
constexpr const char* STATE_SUBDIR = "/ambl";
constexpr const char* DEFAULT_PRINTER_FILE = "/printer.txt";
// Where the default file goes when the host names no home directory at all.
constexpr const char* FALLBACK_PRINTER_FILE = "/ambl-printer.txt";

struct print_job {
    std::string target;       // file path, or "|command"
    bool is_default = false;  // the default file, whose directories are made as needed
    std::string announced;    // the default file whose place has been named on the screen
    int fd = -1;
    pid_t pid = -1;  // the command of a "|command" printer
    bool open = false;
    bool failed = false;  // could not be opened or written: the rest is dropped
    char buffer[PRINT_BUFFER_SIZE] = {};
    std::size_t length = 0;
};

print_job printer;
// Commands of ended jobs that had not exited yet.
std::vector<pid_t> unreaped_commands;

void reap_finished_commands() {
    std::erase_if(unreaped_commands, [](pid_t pid) {
        int status = 0;
        pid_t result;
        while ((result = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        return result != 0;  // ended, or no longer ours to wait for
    });
}

// A write into the printer's pipe must not end the program when the command
// has gone: SIGPIPE is held back for the write and a raised one discarded.
long write_holding_sigpipe(int fd, const char* data, std::size_t length) {
    sigset_t pipe_set;
    sigset_t old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    sigprocmask(SIG_BLOCK, &pipe_set, &old_set);
    ssize_t written;
    do {
        written = write(fd, data, length);
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EPIPE && !was_pending) {
        const timespec no_wait{0, 0};
        sigtimedwait(&pipe_set, nullptr, &no_wait);
    }
    sigprocmask(SIG_SETMASK, &old_set, nullptr);
    return written;
}

void write_buffer() {
    std::size_t done = 0;
    while (!printer.failed && done < printer.length) {
        const long written =
            write_holding_sigpipe(printer.fd, printer.buffer + done, printer.length - done);
        if (written <= 0)
            printer.failed = true;  // full disk, gone command: drop the rest
        else
            done += static_cast<std::size_t>(written);
    }
    printer.length = 0;
}

// A printer that cannot take the job says so in one line on the screen, as
// DOS reports a printer that is not ready; the job's characters are dropped.
void report_not_ready(const std::string& reason) {
    const std::string line = "Printer not ready: " + printer.target + ": " + reason + "\n";
    dos_write(STDOUT_HANDLE, line.data(), static_cast<unsigned>(line.size()));
    printer.failed = true;
}

void start_command(const std::string& command) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        report_not_ready(std::strerror(errno));
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored signals stay ignored across exec: give the command the defaults.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    char shell[] = "/bin/sh";
    char option[] = "-c";
    std::string text = command;
    char* argv[] = {shell, option, text.data(), nullptr};
    pid_t pid = -1;
    const int result = posix_spawn(&pid, shell, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (result != 0) {
        close(fds[1]);
        report_not_ready(std::strerror(result));
        return;
    }
    printer.fd = fds[1];
    printer.pid = pid;
}

// Makes the directories above the default printer file that are missing,
// private to the user as the state directory is meant to be.
void make_parent_directories(const std::string& file) {
    for (std::size_t slash = file.find('/', 1); slash != std::string::npos;
         slash = file.find('/', slash + 1))
        mkdir(file.substr(0, slash).c_str(), 0700);
}

// How long a job waits for the commands of the jobs before it, so that jobs
// come out one after the other (two commands appending to one file at once
// would mix their bytes), before it starts anyway, saying so.
constexpr int EARLIER_JOBS_WAIT_MS = 5000;

void wait_for_earlier_jobs() {
    for (int waited = 0; !unreaped_commands.empty(); waited += 10) {
        reap_finished_commands();
        if (unreaped_commands.empty()) return;
        if (waited >= EARLIER_JOBS_WAIT_MS) {
            const std::string line =
                "Printer: an earlier job's command is still running; this job starts beside it\n";
            dos_write(STDOUT_HANDLE, line.data(), static_cast<unsigned>(line.size()));
            return;
        }
        const timespec step{0, 10 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

void start_job() {
    printer.open = true;
    printer.failed = false;
    printer.length = 0;
    if (!printer.target.empty() && printer.target[0] == '|') {
        wait_for_earlier_jobs();
        start_command(printer.target.substr(1));
        return;
    }
    if (printer.is_default) {
        if (printer.announced != printer.target) {
            const std::string line = "Printing to " + printer.target + "\n";
            dos_write(STDOUT_HANDLE, line.data(), static_cast<unsigned>(line.size()));
            printer.announced = printer.target;
        }
        make_parent_directories(printer.target);
    }
    // Without O_NONBLOCK, opening a FIFO waits for a reader, for ever when there
    // is none; with it the open fails at once (ENXIO) and the job is dropped.
    // The writes that follow block again, as they would on a busy printer.
    printer.fd = open(printer.target.c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (printer.fd < 0) {
        report_not_ready(errno == ENXIO ? "nothing reads it" : std::strerror(errno));
        return;
    }
    const int flags = fcntl(printer.fd, F_GETFL);
    if (flags >= 0) fcntl(printer.fd, F_SETFL, flags & ~O_NONBLOCK);
}

// The printer target a setting names: a "|command" as it is, a relative file
// from where the program started (not wherever the browsed directory has
// moved the working directory since).
std::string printer_target_of(const char* setting) {
    if (setting[0] == '|' || setting[0] == '/') return setting;
    return host_working_dir(".") + "/" + setting;
}

// The default printer file: in $XDG_STATE_HOME (when absolute, as the base
// directory rules ask) or else ~/.local/state, under ambl/.
std::string default_printer_file() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return state + std::string(STATE_SUBDIR) + DEFAULT_PRINTER_FILE;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* user = getpwuid(getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') return host_working_dir(".") + FALLBACK_PRINTER_FILE;
    return home + std::string("/.local/state") + STATE_SUBDIR + DEFAULT_PRINTER_FILE;
}

}  // namespace

std::string printer_setting_problem(const char* setting) {
    if (setting == nullptr || setting[0] == '\0') return {};
    const std::string prefix = "AMBL_PRINTER: " + quoted_setting(setting) + " ";
    if (setting[0] == '|') {
        if (std::string_view(setting + 1).find_first_not_of(" \t") == std::string_view::npos)
            return prefix + "names no command after |";
        return {};
    }
    const std::string target = printer_target_of(setting);
    struct stat info {};
    if (target.back() == '/' || (stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)))
        return prefix + "is a directory, not a file to print to";
    const std::string dir = target.substr(0, target.rfind('/'));
    if (std::string unusable = unusable_directory(dir.empty() ? "/" : dir); !unusable.empty())
        return prefix + "names no printer file: " + unusable;
    return {};
}

void init_printer() {
    end_print_job();
    const char* setting = std::getenv("AMBL_PRINTER");
    printer.is_default = false;
    if (setting != nullptr && setting[0] != '\0') {
        printer.target = printer_target_of(setting);
    } else if (!program_on_path({"lpr"}).empty()) {
        printer.target = "|lpr";
    } else {
        printer.target = default_printer_file();
        printer.is_default = true;
    }
}

int dos_is_printer_file(const char* path) {
    if (printer.target.empty()) init_printer();
    if (printer.target[0] == '|') return 0;
    std::string host_path;
    struct stat source {};
    struct stat target {};
    if (!examine_existing(path, host_path, source) || stat(printer.target.c_str(), &target) != 0)
        return 0;
    return source.st_dev == target.st_dev && source.st_ino == target.st_ino ? 1 : 0;
}

const char* printer_target() {
    return printer.target.c_str();
}

void dos_printer_char(char c) {
    if (!printer.open) {
        if (printer.target.empty()) init_printer();
        start_job();
    }
    if (printer.failed) return;
    if (printer.length >= PRINT_BUFFER_SIZE) write_buffer();  // bound of buffer[]
    printer.buffer[printer.length++] = c;
}

void flush_print_job() {
    if (printer.open && printer.fd >= 0) write_buffer();
}

void end_print_job() {
    if (!unreaped_commands.empty()) reap_finished_commands();
    if (!printer.open) return;
    if (printer.fd >= 0) {
        write_buffer();
        close(printer.fd);
    }
    // The command has all of the job once its pipe is closed; waiting for it
    // to exit could hang on a command that never does (one waiting for a
    // printer, say), so it is only looked at again here at later job ends.
    if (printer.pid > 0) {
        unreaped_commands.push_back(printer.pid);
        reap_finished_commands();
    }
    printer.fd = -1;
    printer.pid = -1;
    printer.open = false;
    printer.failed = false;
    printer.length = 0;
}
