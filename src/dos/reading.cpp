// The files open for reading, by the 8.3 name each shows as, so that a new
// file made under that name (a copy of the source into another directory)
// takes the source's host name instead of its alias: "my long report.docx"
// copied stays "my long report.docx" and still shows as its alias. The copy
// engine closes a source that fits its buffer before it creates the copy, so
// the source closed last counts too, until the next file is opened for reading.
// An archive member being extracted has no source file: its stored name is
// kept the same way, for the one create it is noted for.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "dos/layer.h"

namespace {

struct read_source {
    int handle;             // -1 once closed
    std::string dos_name;   // its alias, upper case; empty for a name shown as itself
    std::string host_name;  // the last component of its host path
    dev_t device = 0;       // the file itself, whatever name reaches it
    ino_t inode = 0;
};

std::vector<read_source> sources;

// The name dos_keep_host_name keeps (handle unused); empty host_name when none.
read_source kept_name{-1, {}, {}};

bool plain_host_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

}  // namespace

bool dos_keep_host_name(const char* host_name, const char* dos_name) {
    kept_name = {-1, {}, {}};
    if (host_name == nullptr || dos_name == nullptr || !plain_host_name(host_name) ||
        !ascii_iequal(cut_dos_name(host_name), dos_name))
        return false;
    kept_name = {-1, ascii_upper_string(dos_name), host_name};
    return true;
}

bool replaces_kept_name(const std::string& host_name, const struct stat& info) {
    if (kept_name.host_name.empty() || host_name != kept_name.host_name || !S_ISREG(info.st_mode))
        return false;
    // The open archive may carry the name, or be the file under another
    // name (a hard link): it is never written over.
    return std::none_of(sources.begin(), sources.end(), [&](const read_source& source) {
        return source.handle >= 0 &&
               (source.host_name == host_name ||
                (source.device == info.st_dev && source.inode == info.st_ino));
    });
}

void note_reading(int handle, const std::string& host_path) {
    std::erase_if(sources, [handle](const read_source& source) {
        return source.handle == handle || source.handle < 0;
    });
    const std::size_t slash = host_path.rfind('/');
    if (slash == std::string::npos) return;
    const std::string dir = slash == 0 ? "/" : host_path.substr(0, slash);
    std::string host_name = host_path.substr(slash + 1);
    std::string dos_name = listed_dos_name(dir, host_name);
    // A name shown as itself (in upper case) is no alias: no name to keep,
    // but the file stays one that a kept name must not write over.
    if (ascii_iequal(dos_name, host_name)) dos_name.clear();
    struct stat info {};
    if (stat(host_path.c_str(), &info) != 0 && dos_name.empty()) return;
    sources.push_back(
        {handle, std::move(dos_name), std::move(host_name), info.st_dev, info.st_ino});
}

void forget_reading(int handle) {
    std::erase_if(sources, [](const read_source& source) { return source.handle < 0; });
    for (read_source& source : sources)
        if (source.handle == handle) source.handle = -1;
}

std::string host_name_read_as(std::string_view dos_name) {
    if (!kept_name.host_name.empty() && ascii_iequal(kept_name.dos_name, dos_name))
        return kept_name.host_name;
    for (const read_source& source : sources)
        if (!source.dos_name.empty() && ascii_iequal(source.dos_name, dos_name))
            return source.host_name;
    return {};
}
