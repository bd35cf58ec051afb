// libFuzzer entry for the path helpers on a real tree: whatever the text,
// parse_fcb stays inside its FCB, is_directory and split_dir only shorten the
// text they are given, full_dir_path names a directory of a mapped drive and
// leaves every drive's current directory as it was, and nothing is made or
// reached outside the drives. `make fuzz` runs it, the test run replays its corpus.
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "dos/layer.h"
#include "fuzz_tree.h"
#include "state/state.h"

namespace {

std::string host_cwd() {
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
}

// The program state as start-up sets it, in the host directory dir of the tree.
void start_in(const fuzz_tree& t, const std::string& dir) {
    if (chdir(dir.c_str()) != 0) std::abort();
    init_drives();
    current_drive = dos_current_disk();
    const char letter = static_cast<char>('A' + current_drive);
    std::snprintf(drive_mask, sizeof drive_mask, "%c:*.*", letter);
    char here[80] = "";
    dos_get_current_dir(0, here);
    std::snprintf(current_dir, sizeof current_dir, "%c:\\%.76s", letter, here);
    zoom_state = ZOOM_NONE;
    (void)t;
}

void check_fcb(const std::string& text, bool extended) {
    // Exactly the FCB and its one spare byte: ASan sees any byte beyond.
    const std::size_t size = (extended ? EXTENDED_FCB_SIZE : FCB_SIZE) + 1;
    const auto fcb = std::make_unique<std::uint8_t[]>(size);
    fcb[0] = extended ? 0xFF : 0;
    const int result = parse_fcb(fcb.get(), text.c_str());
    if (result != 0 && result != 1) __builtin_trap();
    const std::uint8_t* name = fcb_name(fcb.get());
    if (result == 0 && name[0] == ' ') __builtin_trap();
    for (int i = 0; i < 11; ++i)
        if (name[i] == 0 || std::strchr("\\/:.", name[i]) != nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks where the program stands; the rest is the text (a
    // typed line and a joined name at most).
    const std::string_view text(reinterpret_cast<const char*>(data + 1),
                                size - 1 > 143 ? 143 : size - 1);
    if (text.find('\0') != std::string_view::npos) return 0;
    const fuzz_tree& t = tree();
    static const char* const places[] = {"", "/SUB", "/SUB/DEEP", "/Long Directory"};
    start_in(t, t.root + places[data[0] % 4]);
    const std::size_t before = t.entries();
    const std::string path(text);

    check_fcb(path, false);
    check_fcb(path, true);

    std::string copy = path;
    int result = is_directory(copy.data());
    if (result != 0 && result != 1) __builtin_trap();
    copy.resize(std::strlen(copy.c_str()));
    if (copy != path && copy + path.back() != path) __builtin_trap();  // one slash dropped at most

    copy = path;
    result = split_dir(copy.data());
    if (result != 0 && result != 1) __builtin_trap();
    if (path.compare(0, std::strlen(copy.c_str()), copy.c_str()) != 0) __builtin_trap();

    const std::string cwd = host_cwd();
    const std::string dir_c = current_host_dir(2);
    const std::string dir_d = current_host_dir(3);
    const std::string resolved = full_dir_path(path.c_str());
    if (resolved.size() >= 80 || resolved.size() < 3) __builtin_trap();
    if (resolved[1] != ':' || resolved[2] != '\\') __builtin_trap();
    if (dos_current_disk() != current_drive || host_cwd() != cwd) __builtin_trap();
    if (current_host_dir(2) != dir_c || current_host_dir(3) != dir_d) __builtin_trap();
    std::string host;
    if ((resolved[0] == 'C' || resolved[0] == 'D') && resolve_existing(resolved.c_str(), host) &&
        !t.inside(host))
        __builtin_trap();
    is_current_dir(path.c_str());
    if (host_cwd() != cwd) __builtin_trap();

    if (t.entries() != before) __builtin_trap();  // a helper made something
    return 0;
}
