// libFuzzer entry for DOS path resolution on a real tree: whatever the text
// (drive letters, separators, "." and "..", aliases), no path resolves, is
// made or becomes the working directory outside its drive's host directory,
// and resolving creates nothing. `make fuzz` runs it, the test run replays its
// corpus.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "dos/dos.h"
#include "dos/layer.h"
#include "fuzz_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size > 200 ? 200 : size);
    if (text.find('\0') != std::string_view::npos) return 0;
    const fuzz_tree& t = tree();
    if (chdir((t.root + "/SUB").c_str()) != 0) std::abort();
    init_drives();  // drive D current, in its root
    const std::size_t before = t.entries();
    const std::string path(text);

    std::string host;
    if (resolve_existing(path.c_str(), host) && !t.inside(host)) __builtin_trap();
    std::string dir, last;
    if (resolve_parent(path.c_str(), dir, last)) {
        if (!t.inside(dir)) __builtin_trap();
        if (last.empty() || last.find_first_of("\\/") != std::string::npos) __builtin_trap();
    }
    if (resolve_for_create(path.c_str(), host)) {
        if (!t.inside(host) || host == t.root) __builtin_trap();
        const std::string name = host.substr(host.rfind('/') + 1);
        if (name.empty() || name == "." || name == "..") __builtin_trap();
    }
    if (t.entries() != before) __builtin_trap();  // resolving made something
    if (dos_change_dir(path.c_str()) == 0) {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr || !t.inside(cwd)) __builtin_trap();
    }
    return 0;
}
