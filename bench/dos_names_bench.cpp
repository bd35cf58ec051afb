// Speed of path resolution in large directories: every name of a settled
// 1024-entry directory, a run of new files created one after another in a
// directory that grows (the pattern of a mass copy), and the naming of a
// directory of long names. Directory reads per item
// are reported as a counter: a settled directory is read once, not per name.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "dos/layer.h"
#include "dos/listing.h"

namespace {

constexpr int FILES = 1024;

// A drive C on a fresh temporary directory holding count files of lower-case
// names (so that no look-up is answered by the upper-case spelling alone).
struct names_world {
    std::string root;
    std::vector<std::string> dos_names;
    explicit names_world(int count) {
        char pattern[] = "/tmp/ambl-names-bench-XXXXXX";
        root = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        for (int i = 0; i < count; ++i) {
            const std::string path = root + "/file number " + std::to_string(i) + ".dat";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) ::close(fd);
        }
        ::setenv("AMBL_DRIVES", ("C=" + root).c_str(), 1);
        if (::chdir(root.c_str()) != 0) std::perror(root.c_str());
        dos_init();
        // Listings of a directory changed just now are not kept.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        for (const dos_dir_entry& entry : list_directory(root)) dos_names.push_back(entry.dos_name);
    }
    ~names_world() {
        if (::chdir("/") != 0) std::perror("/");
        const std::string command = "rm -rf '" + root + "'";
        if (std::system(command.c_str()) != 0) std::perror(command.c_str());
    }
    names_world(const names_world&) = delete;
    names_world& operator=(const names_world&) = delete;
};

void resolve_1024_names(benchmark::State& state) {
    names_world world(FILES);
    const std::size_t reads = host_directory_reads();
    for (auto _ : state) {
        for (const std::string& name : world.dos_names) {
            std::string host;
            benchmark::DoNotOptimize(resolve_existing(name.c_str(), host));
        }
    }
    state.SetItemsProcessed(state.iterations() * FILES);
    state.counters["reads_per_name"] = static_cast<double>(host_directory_reads() - reads) /
                                       static_cast<double>(state.iterations() * FILES);
}
BENCHMARK(resolve_1024_names);

// Creates 1024 files one by one in a fresh directory, each name first looked
// up as the copy engine does (exists? then create), then written and closed.
void create_1024_files(benchmark::State& state) {
    names_world world(0);
    int round = 0;
    std::size_t reads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = "ROUND" + std::to_string(round++);
        dos_make_dir(dir.c_str());
        const std::size_t before = host_directory_reads();
        state.ResumeTiming();
        for (int i = 0; i < FILES; ++i) {
            const std::string name = dir + "\\F" + std::to_string(i) + ".DAT";
            benchmark::DoNotOptimize(dos_get_attributes(name.c_str()));
            const int handle = dos_create(name.c_str(), 0);
            if (handle >= 0) {
                dos_write(handle, "data", 4);
                dos_close(handle);
            }
        }
        reads += host_directory_reads() - before;
    }
    state.SetItemsProcessed(state.iterations() * FILES);
    state.counters["reads_per_file"] =
        static_cast<double>(reads) / static_cast<double>(state.iterations() * FILES);
}
BENCHMARK(create_1024_files)->Unit(benchmark::kMillisecond);

// Reads, sorts and names afresh a directory of 20,000 long names that all
// show as aliases (a directory of photos): what a start-up in it costs the layer.
void name_20000_long_names(benchmark::State& state) {
    names_world world(0);
    constexpr int LONG_NAMES = 20000;
    for (int i = 0; i < LONG_NAMES; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/holiday photo number %06d.jpeg", i);
        const int fd = ::open((world.root + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) ::close(fd);
    }
    for (auto _ : state) benchmark::DoNotOptimize(fresh_listing(world.root));
    state.SetItemsProcessed(state.iterations() * LONG_NAMES);
}
BENCHMARK(name_20000_long_names)->Unit(benchmark::kMillisecond);

}  // namespace
