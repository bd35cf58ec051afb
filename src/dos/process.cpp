// Programs on the host: the environment, running a child program with the
// shell escape's path search (4B00h), its exit code (4Dh) and the end (4Ch).
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "dos/layer.h"
#include "dos/printer.h"

extern char** environ;

namespace {

int child_exit_code = 0;

bool has_extension(std::string_view name) {
    const std::size_t slash = name.find_last_of("/\\:");
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash) &&
           dot + 1 < name.size();
}

// The spellings of a program name: with .com and .exe first, as DOS tries
// them, then as it is, since host programs carry no extension.
std::vector<std::string> spellings(const std::string& name) {
    if (has_extension(name)) return {name};
    return {name + ".com", name + ".exe", name};
}

// A DOS path (a drive letter or a backslash) names a file through the drive map.
bool is_dos_path(std::string_view name) {
    return name.find('\\') != std::string_view::npos ||
           (name.size() >= 2 && name[1] == ':' && ascii_upper(name[0]) >= 'A' &&
            ascii_upper(name[0]) <= 'Z');
}

// The host path of the program to run, or empty. A name with a directory part
// is taken as it stands; a bare name is searched in the PATH directories only:
// the browsed directory is not searched first, so that a file lying there
// cannot take the place of the shell.
std::string find_program(const std::string& name) {
    if (name.empty()) return {};
    if (is_dos_path(name)) {
        for (const std::string& spelling : spellings(name)) {
            std::string host_path;
            if (resolve_existing(spelling.c_str(), host_path) && is_program(host_path))
                return host_path;
        }
        return {};
    }
    if (name.find('/') != std::string::npos) {
        for (const std::string& spelling : spellings(name))
            if (is_program(spelling)) return spelling;
        return {};
    }
    return program_on_path(spellings(name));
}

// Starts a program and waits for it; false when it could not be started.
bool run_child(const std::string& path, const std::string& argument_zero) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored signals stay ignored across exec: give the child the defaults.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT})
        sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::string zero = argument_zero;
    std::string file = path;
    char* argv[] = {zero.data(), nullptr};
    pid_t pid = -1;
    int result = posix_spawn(&pid, file.c_str(), nullptr, &attributes, argv, environ);
    if (result == ENOEXEC) {
        // A script without "#!" runs under the shell, as the exec family does it.
        char shell[] = "/bin/sh";
        char* shell_argv[] = {shell, file.data(), nullptr};
        result = posix_spawn(&pid, shell, nullptr, &attributes, shell_argv, environ);
    }
    posix_spawnattr_destroy(&attributes);
    if (result == 0) {
        int status = 0;
        pid_t ended;
        do {
            ended = waitpid(pid, &status, 0);
        } while (ended < 0 && errno == EINTR);
        if (ended == pid)
            child_exit_code = WIFEXITED(status)     ? WEXITSTATUS(status)
                              : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                    : 0;
    }
    return result == 0;
}

// Like system(): a Ctrl-C or Ctrl-\ typed to the child must not end us. Held
// from before the terminal leaves raw mode until it is back in it, so a key
// typed just before the child starts or just after it ends cannot either.
struct interrupts_ignored {
    struct sigaction old_int {};
    struct sigaction old_quit {};
    interrupts_ignored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &old_int);
        sigaction(SIGQUIT, &ignore, &old_quit);
    }
    ~interrupts_ignored() {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
    }
    interrupts_ignored(const interrupts_ignored&) = delete;
    interrupts_ignored& operator=(const interrupts_ignored&) = delete;
};

}  // namespace

const char* dos_getenv(const char* name) {
    return std::getenv(name);
}

int dos_exec(const char* program) {
    if (program == nullptr) return -1;
    const std::string name = program;
    std::string path = find_program(name);
    std::string argument_zero = name;
    std::vector<std::string> fallbacks;
    if (path.empty()) {
        // The default shell name finds no DOS shell on a host: the host's shell stands in.
        if (!ascii_iequal(name, "command")) return -1;
        const char* shell = std::getenv("SHELL");
        if (shell != nullptr && *shell != '\0')
            fallbacks.push_back(std::string_view(shell).find('/') != std::string_view::npos
                                    ? std::string(shell)
                                    : find_program(shell));
        fallbacks.emplace_back("/bin/sh");
    } else {
        fallbacks.push_back(path);
    }
    end_print_job();
    bool started = false;
    {
        const interrupts_ignored ignored;
        restore_terminal();
        for (const std::string& candidate : fallbacks) {
            if (!is_program(candidate)) continue;
            started = run_child(candidate, path.empty() ? candidate : argument_zero);
            if (started) break;
        }
        resume_terminal();
    }
    return started ? 0 : -1;
}

int dos_child_exit_code() {
    return child_exit_code;
}

void dos_terminate(int status) {
    end_print_job();
    finish_console_line();
    restore_terminal();
    std::exit(status);
}
