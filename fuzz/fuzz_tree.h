#pragma once
// The sandbox tree of the fuzz targets of the path code: base/root is drive C
// and holds SUB/DEEP (drive D is SUB), files with and without 8.3 names and a
// long-named directory; base/outside, beside it, must stay out of reach.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

struct fuzz_tree {
    std::string base;
    std::string root;
    fuzz_tree() {
        char pattern[] = "/tmp/ambl-fuzz-tree-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        base = pattern;
        root = base + "/root";
        std::filesystem::create_directories(root + "/SUB/DEEP");
        std::filesystem::create_directories(root + "/Long Directory");
        std::filesystem::create_directories(base + "/outside/SUB");
        std::ofstream(root + "/F.TXT") << "f";
        std::ofstream(root + "/SUB/G.C") << "g";
        std::ofstream(root + "/lower.txt") << "l";
        std::ofstream(root + "/Long Name.text") << "l";
        std::ofstream(base + "/outside/SECRET.TXT") << "s";
        setenv("AMBL_DRIVES", ("C=" + root + ",D=" + root + "/SUB").c_str(), 1);
    }
    ~fuzz_tree() {
        if (chdir("/") != 0) return;
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
    fuzz_tree(const fuzz_tree&) = delete;
    fuzz_tree& operator=(const fuzz_tree&) = delete;

    bool inside(const std::string& host) const {
        return host == root || host.compare(0, root.size() + 1, root + "/") == 0;
    }
    std::size_t entries() const {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
            (void)entry;
            ++count;
        }
        return count;
    }
};

// The one tree of a fuzzing run, made on first use and removed at exit.
inline fuzz_tree& tree() {
    static fuzz_tree instance;
    return instance;
}
