// Small host helpers the services of this folder share.
#include "dos/host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>

// Answers small questions about the host for the DOS services: where the process works, whether
// two paths are one file, what can be run, and how to fold or quote text. The helpers keep no
// state between calls. program_on_path builds candidates and lets is_program judge them, and
// unusable_directory words its answers with quoted_setting.
std::string host_working_dir(const char* fallback) {
    std::array<char, PATH_MAX> buffer{};
    return getcwd(buffer.data(), buffer.size()) != nullptr ? buffer.data() : fallback;
}

bool same_host_file(const std::string& a, const std::string& b) {
    struct stat info_a {};
    struct stat info_b {};
    // A path that cannot be examined equals nothing, not even itself.
    if (stat(a.c_str(), &info_a) != 0 || stat(b.c_str(), &info_b) != 0) return false;
    return info_a.st_dev == info_b.st_dev && info_a.st_ino == info_b.st_ino;
}

bool is_program(const std::string& path) {
    struct stat info {};
    // The file type matters because execute permission on a directory means it may be entered.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

std::string program_on_path(const std::vector<std::string>& spellings) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    const std::string_view list = path;
    std::size_t start = 0;
    // For "/bin:/usr" (9 characters) start goes 0, 5, 10, and 10 ends the loop after the last
    // directory.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string_view::npos) end = list.size();
        const std::string dir(list.substr(start, end - start));
        start = end + 1;
        // Empty or relative: under the working directory, which is the browsed one.
        if (dir.empty() || dir[0] != '/') continue;
        for (const std::string& spelling : spellings) {
            std::string candidate = dir;
            candidate += '/';
            candidate += spelling;
            if (is_program(candidate)) return candidate;
        }
    }
    return {};
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

std::string quoted_setting(std::string_view text) {
    std::string out(1, '"');
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // ESC (1Bh) comes out as \x1B. Bytes from 80h up pass unchanged, so UTF-8 text stays
        // readable; quotes and backslashes are not escaped.
        if (byte < 0x20 || byte == 0x7F) {
            static constexpr char HEX[] = "0123456789ABCDEF";
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string unusable_directory(const std::string& path) {
    struct stat info {};
    // Existence is tested first, then type, then access, so the message names the first thing that
    // fails.
    if (stat(path.c_str(), &info) != 0) return quoted_setting(path) + " does not exist";
    if (!S_ISDIR(info.st_mode)) return quoted_setting(path) + " is not a directory";
    if (access(path.c_str(), X_OK) != 0) return quoted_setting(path) + " cannot be entered";
    return {};
}

std::string ascii_upper_string(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
}
