// The 8.3 name model: how host names show to DOS, and how DOS paths are
// walked to host paths. This is the one place where host paths are made.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "dos/dos.h"
#include "dos/host.h"
#include "dos/layer.h"
#include "dos/names_paths.h"

namespace {

constexpr std::size_t MAX_BASE = 8;
constexpr std::size_t MAX_EXTENSION = 3;
constexpr std::uint32_t FNV_OFFSET = 2166136261u;
constexpr std::uint32_t FNV_PRIME = 16777619u;
constexpr std::uint32_t HASH_RANGE = 36u * 36u * 36u * 36u;  // four base-36 digits
constexpr const char* BASE36 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::string ascii_upper_string(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

// The characters an 8.3 name may hold once upper-cased.
bool valid_83_char(char c) {
    c = ascii_upper(c);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '$':
        case '%':
        case '\'':
        case '`':
        case '-':
        case '@':
        case '{':
        case '}':
        case '~':
        case '!':
        case '#':
        case '(':
        case ')':
        case '&':
        case '_':
        case '^':
            return true;
        default:
            return false;
    }
}

bool all_valid_83(std::string_view part, std::size_t max_length) {
    if (part.empty() || part.size() > max_length) return false;
    return std::all_of(part.begin(), part.end(), valid_83_char);
}

// A host name that can show as itself: base of 1-8, optional extension of 1-3.
bool is_83_name(std::string_view host_name) {
    const std::size_t dot = host_name.find('.');
    if (dot == std::string_view::npos) return all_valid_83(host_name, MAX_BASE);
    if (host_name.find('.', dot + 1) != std::string_view::npos) return false;
    return all_valid_83(host_name.substr(0, dot), MAX_BASE) &&
           all_valid_83(host_name.substr(dot + 1), MAX_EXTENSION);
}

std::uint32_t fnv1a(std::string_view text) {
    std::uint32_t hash = FNV_OFFSET;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= FNV_PRIME;
    }
    return hash;
}

// Up to limit valid characters of text, upper-cased.
std::string valid_prefix(std::string_view text, std::size_t limit) {
    std::string out;
    for (char c : text) {
        if (out.size() >= limit) break;
        if (valid_83_char(c)) out.push_back(ascii_upper(c));
    }
    return out;
}

// The alias of a host name with collision digit n: two leading characters,
// four hash digits, "~n", and the last extension's first three characters.
std::string make_alias(std::string_view host_name, unsigned n) {
    // Leading dots start a hidden name, not an extension.
    std::string_view stem = host_name;
    while (!stem.empty() && stem.front() == '.') stem.remove_prefix(1);
    std::string_view base = stem, extension;
    if (const std::size_t dot = stem.rfind('.'); dot != std::string_view::npos) {
        base = stem.substr(0, dot);
        extension = stem.substr(dot + 1);
    }
    std::string head = valid_prefix(base, 2);
    std::uint32_t value = fnv1a(host_name) % HASH_RANGE;
    std::array<char, 4> digits{};
    for (std::size_t i = digits.size(); i-- > 0;) {
        digits[i] = BASE36[value % 36];
        value /= 36;
    }
    head.append(digits.data(), digits.size());
    std::string suffix(1, '~');
    suffix += std::to_string(n);
    // Collision digits beyond 9 take room from the hash so the base stays at 8.
    if (head.size() + suffix.size() > MAX_BASE) head.resize(MAX_BASE - suffix.size());
    std::string alias = head + suffix;
    const std::string ext = valid_prefix(extension, MAX_EXTENSION);
    if (!ext.empty()) alias += "." + ext;
    return alias;
}

// The lookup form of a DOS component: "NAME." names the same file as "NAME".
std::string_view lookup_key(std::string_view name) {
    if (name.size() > 1 && name.back() == '.' && name.find('.') == name.size() - 1)
        name.remove_suffix(1);
    return name;
}

struct dir_closer {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::size_t directory_reads = 0;

std::vector<dos_dir_entry> read_directory(const std::string& host_dir) {
    ++directory_reads;
    std::vector<dos_dir_entry> entries;
    std::unique_ptr<DIR, dir_closer> dir(opendir(host_dir.c_str()));
    if (!dir) return entries;
    const int dir_fd = dirfd(dir.get());
    while (const dirent* item = readdir(dir.get())) {
        const std::string_view name(item->d_name);
        if (name == "." || name == "..") continue;
        // A link's target can change without its directory changing: such
        // entries are looked at again whenever they are used.
        const bool is_link = item->d_type == DT_LNK || item->d_type == DT_UNKNOWN;
        bool is_dir = item->d_type == DT_DIR;
        if (is_link) {
            // Links are followed; broken ones and links to devices stay hidden.
            struct stat info {};
            if (fstatat(dir_fd, item->d_name, &info, 0) != 0) continue;
            if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) continue;
            is_dir = S_ISDIR(info.st_mode);
        } else if (!is_dir && item->d_type != DT_REG) {
            continue;  // FIFOs, sockets and devices could hang a command
        }
        entries.push_back({std::string(), std::string(name), is_dir, is_link});
    }
    std::sort(entries.begin(), entries.end(), [](const dos_dir_entry& a, const dos_dir_entry& b) {
        return a.host_name < b.host_name;
    });

    // Real 8.3 names come first: in byte order, the first of a case-collision
    // group keeps the name; every other entry gets an alias, digits bumped in
    // byte order until unique.
    std::unordered_set<std::string> taken;
    taken.reserve(entries.size() * 2);
    for (dos_dir_entry& entry : entries) {
        if (!is_83_name(entry.host_name)) continue;
        std::string upper = ascii_upper_string(entry.host_name);
        if (taken.insert(upper).second) entry.dos_name = std::move(upper);
    }
    for (dos_dir_entry& entry : entries) {
        if (!entry.dos_name.empty()) continue;
        for (unsigned n = 1;; ++n) {
            std::string alias = make_alias(entry.host_name, n);
            if (taken.insert(alias).second) {
                entry.dos_name = std::move(alias);
                break;
            }
        }
    }
    return entries;
}

// ---- Directory listings, kept while their directory is unchanged -------------
//
// Every path resolution looks names up in listings; reading a 1024-entry
// directory afresh for each would make a scan or a mass copy quadratic. A
// listing is kept while a stat of its directory shows the same identity, size,
// modification and change times. A change made within the file system's time
// granularity of the read might not move those times, so a listing read that
// soon after its directory's last change is used once and not kept.

// A directory's state as its stat shows it.
struct dir_signature {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;
};

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_signature(const dir_signature& a, const dir_signature& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           same_time(a.modified, b.modified) && same_time(a.changed, b.changed);
}

// How long after a directory's last change a listing is trusted to stay right
// while the times stay: well above the clock tick of fine-grained file
// systems, and past the 2-second steps of FAT, whose times carry no fraction.
constexpr long SETTLE_FINE_NS = 50L * 1000 * 1000;
constexpr long SETTLE_COARSE_NS = 3L * 1000 * 1000 * 1000;

bool settled(const struct stat& info, const timespec& read_at) {
    const bool coarse = info.st_mtim.tv_nsec == 0 && info.st_ctim.tv_nsec == 0;
    const long long margin = coarse ? SETTLE_COARSE_NS : SETTLE_FINE_NS;
    const long long changed = info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec;
    const long long read = read_at.tv_sec * 1000000000LL + read_at.tv_nsec;
    return changed + margin <= read;
}

// A listing with its look-up indexes (only for a listing that is kept: one
// used once is searched straight through).
struct directory_listing {
    std::vector<dos_dir_entry> entries;
    bool indexed = false;
    std::unordered_map<std::string, std::size_t> by_dos_name;
    std::unordered_map<std::string, std::size_t> by_host_name;
    std::unordered_map<std::string, std::size_t> by_upper_host;  // first in byte order
};

struct cached_listing {
    std::string host_dir;
    dir_signature signature;
    std::shared_ptr<const directory_listing> listing;
    std::uint64_t last_use;
};

constexpr std::size_t LISTING_CACHE_LIMIT = 32;
std::vector<cached_listing> listing_cache;
std::uint64_t listing_clock = 0;

std::shared_ptr<directory_listing> plain_listing(std::vector<dos_dir_entry> entries) {
    auto listing = std::make_shared<directory_listing>();
    listing->entries = std::move(entries);
    return listing;
}

std::shared_ptr<const directory_listing> index_listing(std::shared_ptr<directory_listing> listing) {
    listing->indexed = true;
    const std::size_t count = listing->entries.size();
    listing->by_dos_name.reserve(count);
    listing->by_host_name.reserve(count);
    listing->by_upper_host.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const dos_dir_entry& entry = listing->entries[i];
        listing->by_dos_name.emplace(entry.dos_name, i);
        listing->by_host_name.emplace(entry.host_name, i);
        listing->by_upper_host.emplace(ascii_upper_string(entry.host_name), i);
    }
    return listing;
}

// The listing of a host directory, from the cache while it is still right.
std::shared_ptr<const directory_listing> listing_of(const std::string& host_dir) {
    timespec read_at{};
    clock_gettime(CLOCK_REALTIME, &read_at);
    struct stat info {};
    auto cached = std::find_if(listing_cache.begin(), listing_cache.end(),
                               [&](const cached_listing& c) { return c.host_dir == host_dir; });
    if (stat(host_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        if (cached != listing_cache.end()) listing_cache.erase(cached);
        return plain_listing({});
    }
    const dir_signature signature{info.st_dev, info.st_ino, info.st_size, info.st_mtim,
                                  info.st_ctim};
    if (cached != listing_cache.end() && same_signature(cached->signature, signature)) {
        cached->last_use = ++listing_clock;
        return cached->listing;
    }
    // Read after the stat: a change during the read shows in the next stat.
    std::shared_ptr<directory_listing> read = plain_listing(read_directory(host_dir));
    if (!settled(info, read_at)) {
        if (cached != listing_cache.end()) listing_cache.erase(cached);
        return read;
    }
    std::shared_ptr<const directory_listing> listing = index_listing(std::move(read));
    if (cached == listing_cache.end()) {
        if (listing_cache.size() >= LISTING_CACHE_LIMIT) {
            listing_cache.erase(
                std::min_element(listing_cache.begin(), listing_cache.end(),
                                 [](const cached_listing& a, const cached_listing& b) {
                                     return a.last_use < b.last_use;
                                 }));
        }
        listing_cache.push_back({host_dir, signature, listing, 0});
        cached = listing_cache.end() - 1;
    }
    cached->signature = signature;
    cached->listing = listing;
    cached->last_use = ++listing_clock;
    return listing;
}

// The entry a DOS name names in a listing, by the rule of find_dos_name.
const dos_dir_entry* find_in_listing(const directory_listing& listing, std::string_view name) {
    if (!listing.indexed) return find_dos_name(listing.entries, name);
    const auto at = [&](const std::unordered_map<std::string, std::size_t>& index,
                        const std::string& key) -> const dos_dir_entry* {
        const auto found = index.find(key);
        return found != index.end() ? &listing.entries[found->second] : nullptr;
    };
    if (const dos_dir_entry* entry = at(listing.by_dos_name, ascii_upper_string(lookup_key(name))))
        return entry;
    if (const dos_dir_entry* entry = at(listing.by_host_name, std::string(name))) return entry;
    return at(listing.by_upper_host, ascii_upper_string(name));
}

// Whether the entry is there as listed: a link is looked at again (its
// target may have gone or changed kind); is_directory gets what it is now.
bool entry_still_shown(const std::string& host_dir, const dos_dir_entry& entry,
                       bool& is_directory) {
    is_directory = entry.is_directory;
    if (!entry.is_link) return true;
    struct stat info {};
    if (stat(join_host(host_dir, {entry.host_name}).c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return false;
    is_directory = S_ISDIR(info.st_mode);
    return true;
}

// A host entry named exactly as the upper-case 8.3 form of a DOS name always
// shows as that name (it is the first of its case group in byte order), so
// one stat finds it without listing the directory.
bool find_exact_upper(const std::string& host_dir, std::string_view name, std::string& host_name,
                      bool& is_directory) {
    std::string key = ascii_upper_string(lookup_key(name));
    if (!is_83_name(key)) return false;
    struct stat info {};
    if (stat(join_host(host_dir, {key}).c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return false;
    host_name = std::move(key);
    is_directory = S_ISDIR(info.st_mode);
    return true;
}

// Finds one DOS name in a host directory: its host name and kind now.
bool find_in_dir(const std::string& host_dir, std::string_view name, std::string& host_name,
                 bool& is_directory) {
    if (find_exact_upper(host_dir, name, host_name, is_directory)) return true;
    const std::shared_ptr<const directory_listing> listing = listing_of(host_dir);
    const dos_dir_entry* entry = find_in_listing(*listing, name);
    if (entry == nullptr || !entry_still_shown(host_dir, *entry, is_directory)) return false;
    host_name = entry->host_name;
    return true;
}

// Splits a DOS path into its drive, whether it starts at the root, and its
// components as typed (empty components from doubled or trailing separators dropped).
bool split_dos_path(const char* dos_path, int& drive, bool& absolute,
                    std::vector<std::string>& parts, bool* trailing_separator = nullptr) {
    if (dos_path == nullptr || dos_path[0] == '\0') return false;
    drive = drive_of(dos_path);
    if (mapped_drive(drive) == nullptr) return false;
    std::string_view rest(dos_path);
    if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
    absolute = !rest.empty() && (rest.front() == '\\' || rest.front() == '/');
    if (trailing_separator != nullptr)
        *trailing_separator = !rest.empty() && (rest.back() == '\\' || rest.back() == '/');
    parts = split_components(rest, "\\/");
    return true;
}

// Walks the first count typed components from the drive's root or current
// directory. Every component before the last must be a directory.
bool walk(int drive, bool absolute, const std::vector<std::string>& typed, std::size_t count,
          host_location& out) {
    const drive_state* state = mapped_drive(drive);
    if (state == nullptr) return false;
    out.drive = drive;
    out.parts = absolute ? std::vector<std::string>{} : state->current;
    out.is_directory = true;
    for (std::size_t i = 0; i < count && i < typed.size(); ++i) {
        // A file cannot have anything below it, not even "." or "..".
        if (!out.is_directory) return false;
        const std::string& name = typed[i];
        if (name == ".") continue;
        // ".." at the root stays at the root: no path leaves its drive.
        if (name == "..") {
            if (!out.parts.empty()) out.parts.pop_back();
            continue;
        }
        if (!valid_dos_name(name)) return false;
        std::string host_name;
        if (!find_in_dir(join_host(state->root, out.parts), name, host_name, out.is_directory))
            return false;
        out.parts.push_back(std::move(host_name));
    }
    return true;
}

// The DOS path of a normalised absolute host path, through the drive with the
// deepest root that holds it (the lowest letter among equals); empty if none.
std::string dos_path_in_drives(const std::vector<std::string>& parts) {
    int best = -1;
    std::size_t best_depth = 0;
    for (int drive = 0; drive < 26; ++drive) {
        const drive_state* state = mapped_drive(drive);
        if (state == nullptr) continue;
        const std::vector<std::string> root_parts = split_components(state->root, "/");
        if (root_parts.size() > parts.size()) continue;
        if (!std::equal(root_parts.begin(), root_parts.end(), parts.begin())) continue;
        if (best < 0 || root_parts.size() > best_depth) {
            best = drive;
            best_depth = root_parts.size();
        }
    }
    if (best < 0) return {};
    const std::vector<std::string> below(parts.begin() + static_cast<std::ptrdiff_t>(best_depth),
                                         parts.end());
    std::string result(1, static_cast<char>('A' + best));
    result += ":\\";
    result += dos_form_of(mapped_drive(best)->root, below);
    return result;
}

}  // namespace

std::vector<std::string> split_components(std::string_view path, const char* separators) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(separators, start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::vector<std::string> normal_components(std::string_view absolute) {
    std::vector<std::string> parts;
    for (std::string& part : split_components(absolute, "/")) {
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (part != ".") {
            parts.push_back(std::move(part));
        }
    }
    return parts;
}

std::string join_host(const std::string& root, const std::vector<std::string>& parts,
                      std::size_t count) {
    std::string path = root;
    for (std::size_t i = 0; i < parts.size() && i < count; ++i) {
        if (path.empty() || path.back() != '/') path.push_back('/');
        path += parts[i];
    }
    return path;
}

bool locate_path(const char* dos_path, host_location& out) {
    int drive = 0;
    bool absolute = false, trailing = false;
    std::vector<std::string> typed;
    if (!split_dos_path(dos_path, drive, absolute, typed, &trailing)) return false;
    if (!walk(drive, absolute, typed, typed.size(), out)) return false;
    // "FILE.TXT\" asks for a directory that is not there.
    return !trailing || out.is_directory;
}

bool locate_parent(const char* dos_path, host_location& out, std::string& last) {
    int drive = 0;
    bool absolute = false;
    std::vector<std::string> typed;
    bool trailing = false;
    // A trailing separator names no entry of the directory: no last component to hand back.
    if (!split_dos_path(dos_path, drive, absolute, typed, &trailing) || typed.empty() || trailing)
        return false;
    if (!walk(drive, absolute, typed, typed.size() - 1, out) || !out.is_directory) return false;
    last = typed.back();
    return true;
}

std::string dos_form_of(const std::string& root, const std::vector<std::string>& parts) {
    std::string form;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string shown = listed_dos_name(join_host(root, parts, i), parts[i]);
        // A directory that went away meanwhile still gets a sensible name.
        if (shown.empty()) shown = shown_name(parts[i]);
        if (i > 0) form.push_back('\\');
        form += shown;
    }
    return form;
}

bool valid_dos_name(std::string_view name) {
    if (name.empty()) return false;
    // Names of dots only are directory references, never names of their own.
    if (name.find_first_not_of('.') == std::string_view::npos) return false;
    for (char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
        switch (c) {
            case '?':
            case '*':
            case '\\':
            case '/':
            case ':':
            case '"':
            case '<':
            case '>':
            case '|':
                return false;
            default:
                break;
        }
    }
    return true;
}

std::string shown_name(std::string_view host_name) {
    return is_83_name(host_name) ? ascii_upper_string(host_name) : make_alias(host_name, 1);
}

std::string listed_dos_name(const std::string& host_dir, const std::string& host_name) {
    const std::shared_ptr<const directory_listing> listing = listing_of(host_dir);
    if (listing->indexed) {
        const auto found = listing->by_host_name.find(host_name);
        return found != listing->by_host_name.end() ? listing->entries[found->second].dos_name
                                                    : std::string();
    }
    const auto found =
        std::find_if(listing->entries.begin(), listing->entries.end(),
                     [&](const dos_dir_entry& entry) { return entry.host_name == host_name; });
    return found != listing->entries.end() ? found->dos_name : std::string();
}

std::vector<dos_dir_entry> list_directory(const std::string& host_dir) {
    return listing_of(host_dir)->entries;
}

std::size_t host_directory_reads() {
    return directory_reads;
}

void forget_listings() {
    listing_cache.clear();
}

const dos_dir_entry* find_dos_name(const std::vector<dos_dir_entry>& listing,
                                   std::string_view name) {
    const std::string key = ascii_upper_string(lookup_key(name));
    const dos_dir_entry* by_host = nullptr;
    const dos_dir_entry* by_host_case = nullptr;
    for (const dos_dir_entry& entry : listing) {
        // The shown name wins: it is unique in the directory and is what DOS sees.
        if (entry.dos_name == key) return &entry;
        if (by_host == nullptr && entry.host_name == name) by_host = &entry;
        if (by_host_case == nullptr && ascii_iequal(entry.host_name, name)) by_host_case = &entry;
    }
    return by_host != nullptr ? by_host : by_host_case;
}

bool resolve_parent(const char* dos_path, std::string& host_dir, std::string& last) {
    host_location location;
    if (!locate_parent(dos_path, location, last)) return false;
    host_dir = join_host(mapped_drive(location.drive)->root, location.parts);
    return true;
}

bool resolve_existing(const char* dos_path, std::string& host_path) {
    host_location location;
    if (!locate_path(dos_path, location)) return false;
    host_path = join_host(mapped_drive(location.drive)->root, location.parts);
    return true;
}

bool resolve_for_create(const char* dos_path, std::string& host_path) {
    host_location location;
    std::string last;
    bool is_directory = false;
    if (!locate_parent(dos_path, location, last) || !valid_dos_name(last)) return false;
    const std::string host_dir = join_host(mapped_drive(location.drive)->root, location.parts);
    if (std::string host_name; find_exact_upper(host_dir, last, host_name, is_directory)) {
        host_path = join_host(host_dir, {host_name});
        return true;
    }
    const std::shared_ptr<const directory_listing> listing = listing_of(host_dir);
    if (const dos_dir_entry* entry = find_in_listing(*listing, last)) {
        // A link whose target has gone since it was listed would create that
        // target wherever it points: refuse it, as an unlisted one is.
        if (!entry_still_shown(host_dir, *entry, is_directory)) return false;
        host_path = join_host(host_dir, {entry->host_name});
        return true;
    }
    const std::string path = join_host(host_dir, {std::string(lookup_key(last))});
    // Something hidden holds the name (a FIFO, a device, a dangling link that
    // would create its target elsewhere): refuse rather than open it.
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) return false;
    host_path = path;
    return true;
}

std::string dos_path_of(const std::string& host_path) {
    if (host_path.empty()) return {};
    std::string absolute = host_path;
    if (absolute.front() != '/') {
        const std::string cwd = host_working_dir("");
        if (cwd.empty()) return {};
        absolute = cwd + "/" + absolute;
    }
    // Lexical normalisation first, so a path through a linked directory keeps its drive.
    std::string result = dos_path_in_drives(normal_components(absolute));
    if (!result.empty()) return result;
    // Outside every drive as written; its real location may still lie inside one.
    std::array<char, PATH_MAX> real{};
    if (realpath(absolute.c_str(), real.data()) == nullptr) return {};
    return dos_path_in_drives(split_components(real.data(), "/"));
}
