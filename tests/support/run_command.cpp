// Runs a host command with its output and error kept apart.
#include "support/run_command.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

// Reads both pipes until both have ended, so neither can fill and stall the child;
// writes the input meanwhile.
void collect(int out_fd, int err_fd, int in_fd, const std::string& input, command_result& result) {
    // Counts the input bytes the child's pipe has taken so far, since one write may accept fewer
    // than it was given.
    std::size_t written = 0;
    // With no input the write end closes at once, so a child that reads standard input sees its
    // end straight away.
    if (input.empty() && in_fd >= 0) {
        ::close(in_fd);
        in_fd = -1;
    }
    while (out_fd >= 0 || err_fd >= 0) {
        // poll skips an entry whose descriptor is negative and leaves its revents at 0, so an end
        // set to -1 keeps its place and the indices stay fixed.
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        int* ends[2] = {&out_fd, &err_fd};
        std::string* texts[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; ++i) {
            // Tests for any event, not just POLLIN: a hangup without data must also lead to the
            // read that returns 0 and closes the end.
            if (*ends[i] < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = ::read(*ends[i], buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(*ends[i]);
                *ends[i] = -1;
            }
        }
        if (in_fd >= 0 && fds[2].revents != 0) {
            ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 && errno != EINTR) written = input.size();  // the child stopped reading
            if (written == input.size()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
    }
    // The child may end both outputs before taking all its input; the rest is then dropped.
    if (in_fd >= 0) ::close(in_fd);
}

}  // namespace

command_result run_command(const std::vector<std::string>& argv, const command_options& options) {
    command_result result;
    if (argv.empty()) return result;
    ::signal(SIGPIPE, SIG_IGN);
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (::pipe(out_pipe) != 0) return result;
    if (::pipe(err_pipe) != 0 || ::pipe(in_pipe) != 0) return result;

    // execvp wants writable, null-terminated pointers; they point into args, which must not change
    // from here on.
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (auto& a : args) arg_pointers.push_back(a.data());
    arg_pointers.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) return result;
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        // The child must drop its copy of in_pipe[1] too, or its own standard input would never
        // end.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            ::close(fd);
        ::signal(SIGPIPE, SIG_DFL);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        // Set before execvp, so a PATH given here also steers the search for the program.
        for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
        ::execvp(arg_pointers[0], arg_pointers.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The child's ends had to be closed in the parent first, or the reads would never see the end
    // of output.
    collect(out_pipe[0], err_pipe[0], in_pipe[1], options.input, result);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9 gives 137; a failed chdir gives 126 and a failed exec 127, as
    // from a shell.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry means the current directory.
        if (dir.empty()) dir = ".";
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}
