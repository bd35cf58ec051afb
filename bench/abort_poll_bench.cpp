// Cost of the abort check in a long walk: the tree search of F over 50,000
// entries (100 directories of 500 files, nothing matching), which polls the
// keyboard once per entry. With the keys on a terminal every poll asks it;
// with them on a pipe a poll returns at once. The ratio of the two times is
// what asking the terminal costs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "commands/commands.h"
#include "dos/dos.h"
#include "dos/layer.h"
#include "state/state.h"

namespace {

constexpr int DIRECTORIES = 100;
constexpr int FILES_PER_DIRECTORY = 500;

struct walk_world {
    std::string root;
    walk_world() {
        char pattern[] = "/tmp/ambl-walk-bench-XXXXXX";
        root = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        for (int d = 0; d < DIRECTORIES; ++d) {
            const std::string dir = root + "/D" + std::to_string(d);
            ::mkdir(dir.c_str(), 0755);
            for (int f = 0; f < FILES_PER_DIRECTORY; ++f) {
                const std::string path = dir + "/F" + std::to_string(f) + ".DAT";
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0) ::close(fd);
            }
        }
        ::setenv("AMBL_DRIVES", ("C=" + root).c_str(), 1);
        if (::chdir(root.c_str()) != 0) std::perror(root.c_str());
        dos_init();
        current_drive = dos_current_disk();
    }
    ~walk_world() {
        if (::chdir("/") != 0) std::perror("/");
        const std::string command = "rm -rf '" + root + "'";
        if (std::system(command.c_str()) != 0) std::perror(command.c_str());
    }
    walk_world(const walk_world&) = delete;
    walk_world& operator=(const walk_world&) = delete;
};

// Puts fd on descriptor target for its lifetime, then the original back.
struct moved_fd {
    int target;
    int saved;
    moved_fd(int fd, int target_fd) : target(target_fd), saved(::dup(target_fd)) {
        ::dup2(fd, target);
        ::close(fd);
    }
    ~moved_fd() {
        ::dup2(saved, target);
        ::close(saved);
    }
    moved_fd(const moved_fd&) = delete;
    moved_fd& operator=(const moved_fd&) = delete;
};

// Argument 1: the keys come from a terminal (a pseudo-terminal nobody types
// on); 0: from a pipe that stays empty.
void walk_50000_entries(benchmark::State& state) {
    walk_world world;
    const bool terminal = state.range(0) == 1;
    int keys_fd = -1;
    int other_end = -1;
    if (terminal) {
        other_end = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(other_end);
        ::unlockpt(other_end);
        keys_fd = ::open(::ptsname(other_end), O_RDWR | O_NOCTTY);
    } else {
        int fds[2];
        if (::pipe(fds) == 0) {
            keys_fd = fds[0];
            other_end = fds[1];
        }
    }
    {
        moved_fd keys(keys_fd, 0);
        moved_fd screen(::open("/dev/null", O_WRONLY), 1);  // the search's own lines
        init_console();
        for (auto _ : state) tree_search("C:\\NOMATCH.ZZZ");
        restore_terminal();
    }
    init_console();
    ::close(other_end);
    state.SetItemsProcessed(state.iterations() * DIRECTORIES * FILES_PER_DIRECTORY);
    state.SetLabel(terminal ? "keys on a terminal" : "keys on a pipe");
}
BENCHMARK(walk_50000_entries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
