// Speed of the file table: the Shell sort of a full table and the scan of a
// directory of 1024 files.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "state/state.h"

namespace {

// A drive C on a fresh temporary directory, the layer started and the table allocated.
struct bench_world {
    std::string root;
    explicit bench_world(int files) {
        // mkdtemp overwrites the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/ambl-bench-XXXXXX";
        root = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        for (int i = 0; i < files; ++i) {
            const std::string path = root + "/F" + std::to_string(i) + ".DAT";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                if (::write(fd, "data", 4) != 4) std::perror(path.c_str());
                ::close(fd);
            }
        }
        ::setenv("AMBL_DRIVES", ("C=" + root).c_str(), 1);
        if (::chdir(root.c_str()) != 0) std::perror(root.c_str());
        dos_init();
        unsigned largest = 0;
        file_table_segment = dos_allocate(0x801, largest);
        current_drive = dos_current_disk();
    }
    ~bench_world() {
        // Only a positive segment is given back, and the global is then cleared so that nothing
        // keeps pointing at a freed table between benchmarks.
        if (file_table_segment > 0) dos_free(file_table_segment);
        file_table_segment = 0;
        if (::chdir("/") != 0) std::perror("/");
        // Tries F0.DAT up to F followed by MAX_ENTRIES, however many files were made; unlink just
        // fails on a missing name. The rmdir below needs the directory empty.
        for (int i = 0; i < MAX_ENTRIES + 1; ++i) {
            ::unlink((root + "/F" + std::to_string(i) + ".DAT").c_str());
        }
        ::rmdir(root.c_str());
    }
    bench_world(const bench_world&) = delete;
    bench_world& operator=(const bench_world&) = delete;
};

void fill_shuffled(const std::vector<file_entry>& entries) {
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        // put_entry takes no index, so the cursor is moved to the slot first.
        table_cursor = i;
        put_entry(entries[i]);
    }
}

void sort_full_table(benchmark::State& state) {
    // No files are needed here, but the world must exist before the table is filled, because its
    // constructor allocates it.
    bench_world world(0);
    // The fixed seed gives the same names on every run, which keeps timings comparable.
    std::mt19937 random(1);
    std::vector<file_entry> entries(MAX_ENTRIES);
    for (file_entry& entry : entries) {
        for (std::uint8_t& byte : entry.name) byte = static_cast<std::uint8_t>('A' + random() % 26);
    }
    for (auto _ : state) {
        // Each sort leaves the table in order, so the shuffled entries are put back before the
        // next one, with the clock stopped.
        state.PauseTiming();
        fill_shuffled(entries);
        state.ResumeTiming();
        sort_table(MAX_ENTRIES);
    }
    state.SetItemsProcessed(state.iterations() * MAX_ENTRIES);
}
BENCHMARK(sort_full_table);

void sort_sorted_table(benchmark::State& state) {
    bench_world world(0);
    std::vector<file_entry> entries(MAX_ENTRIES);
    for (int i = 0; i < MAX_ENTRIES; ++i) {
        char text[12];
        // Zero padding makes text order match number order: 7 gives N0000000007, 11 characters
        // that with the terminator fill the 12 bytes.
        std::snprintf(text, sizeof text, "N%010d", i);
        std::memcpy(entries[i].name, text, sizeof entries[i].name);
    }
    // Filled once is enough, since sorting an ordered table leaves it ordered.
    fill_shuffled(entries);
    for (auto _ : state) sort_table(MAX_ENTRIES);
    state.SetItemsProcessed(state.iterations() * MAX_ENTRIES);
}
BENCHMARK(sort_sorted_table);

void scan_1024_files(benchmark::State& state) {
    bench_world world(MAX_ENTRIES);
    std::int32_t total = 0;
    for (auto _ : state) {
        // Cleared for each scan so that no total carries over from the one before.
        total = 0;
        benchmark::DoNotOptimize(scan_directory("*.*", MAX_ENTRIES, &total));
    }
    state.SetItemsProcessed(state.iterations() * MAX_ENTRIES);
}
BENCHMARK(scan_1024_files);

}  // namespace
