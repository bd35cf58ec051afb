// The 8.3 name model: how host names show to DOS, and how DOS paths are
// walked to host paths. This is the one place where host paths are made.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dos/dos.h"
#include "dos/host.h"
#include "dos/layer.h"
#include "dos/listing.h"
#include "dos/names_paths.h"

namespace {

constexpr std::size_t MAX_BASE = 8;
constexpr std::size_t MAX_EXTENSION = 3;
constexpr std::uint32_t FNV_OFFSET = 2166136261u;
constexpr std::uint32_t FNV_PRIME = 16777619u;
constexpr std::uint32_t HASH_RANGE = 36u * 36u * 36u * 36u;  // four base-36 digits
constexpr const char* BASE36 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The characters an 8.3 name may hold once upper-cased.
constexpr bool is_valid_83_char(char c) {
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

// The same for every byte, at once: names are made and checked a byte at a time.
constexpr auto VALID_83_CHARS = [] {
    std::array<bool, 256> valid{};
    for (int c = 0; c < 256; ++c)
        valid[static_cast<std::size_t>(c)] = is_valid_83_char(static_cast<char>(c));
    return valid;
}();

bool valid_83_char(char c) {
    return VALID_83_CHARS[static_cast<unsigned char>(c)];
}

bool all_valid_83(std::string_view part, std::size_t max_length) {
    if (part.empty() || part.size() > max_length) return false;
    return std::all_of(part.begin(), part.end(), valid_83_char);
}

}  // namespace

bool is_83_name(std::string_view host_name) {
    const std::size_t dot = host_name.find('.');
    if (dot == std::string_view::npos) return all_valid_83(host_name, MAX_BASE);
    if (host_name.find('.', dot + 1) != std::string_view::npos) return false;
    return all_valid_83(host_name.substr(0, dot), MAX_BASE) &&
           all_valid_83(host_name.substr(dot + 1), MAX_EXTENSION);
}

namespace {

std::uint32_t fnv1a_step(std::uint32_t hash, char c) {
    return (hash ^ static_cast<unsigned char>(c)) * FNV_PRIME;
}

// Appends up to limit valid characters of text, upper-cased, at out; the end of what it wrote.
char* put_valid_prefix(std::string_view text, std::size_t limit, char* out) {
    char* const end = out + limit;
    for (char c : text) {
        if (out == end) break;
        if (valid_83_char(c)) *out++ = ascii_upper(c);
    }
    return out;
}

}  // namespace

std::uint32_t alias_hash(std::string_view host_name) {
    std::uint32_t hash = FNV_OFFSET;
    for (char c : host_name) hash = fnv1a_step(hash, c);
    return hash;
}

void alias_hashes(const std::string_view* host_names, std::size_t count, std::uint32_t* hashes) {
    std::size_t at = 0;
    for (; at + 4 <= count; at += 4) {
        const std::string_view* names = host_names + at;
        std::uint32_t hash[4] = {FNV_OFFSET, FNV_OFFSET, FNV_OFFSET, FNV_OFFSET};
        const std::size_t common = std::min(std::min(names[0].size(), names[1].size()),
                                            std::min(names[2].size(), names[3].size()));
        for (std::size_t i = 0; i < common; ++i) {
            for (int lane = 0; lane < 4; ++lane)
                hash[lane] = fnv1a_step(hash[lane], names[lane][i]);
        }
        for (int lane = 0; lane < 4; ++lane) {
            for (std::size_t i = common; i < names[lane].size(); ++i)
                hash[lane] = fnv1a_step(hash[lane], names[lane][i]);
            hashes[at + static_cast<std::size_t>(lane)] = hash[lane];
        }
    }
    for (; at < count; ++at) hashes[at] = alias_hash(host_names[at]);
}

std::string make_alias(std::string_view host_name, unsigned n) {
    return make_alias(host_name, n, alias_hash(host_name));
}

std::string make_alias(std::string_view host_name, unsigned n, std::uint32_t hash) {
    // Leading dots start a hidden name, not an extension.
    std::string_view stem = host_name;
    while (!stem.empty() && stem.front() == '.') stem.remove_prefix(1);
    std::string_view base = stem, extension;
    if (const std::size_t dot = stem.rfind('.'); dot != std::string_view::npos) {
        base = stem.substr(0, dot);
        extension = stem.substr(dot + 1);
    }
    // Made in place, as a big directory makes one for most of its names: two
    // characters, four hash digits, "~n" (at most 11) and ".EXT".
    char alias[2 + 4 + 11 + 1 + MAX_EXTENSION];
    std::size_t length = static_cast<std::size_t>(put_valid_prefix(base, 2, alias) - alias);
    std::uint32_t value = hash % HASH_RANGE;
    for (std::size_t i = 4; i-- > 0;) {
        alias[length + i] = BASE36[value % 36];
        value /= 36;
    }
    length += 4;
    char suffix[11];
    std::size_t suffix_length = sizeof suffix;
    do {
        suffix[--suffix_length] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    suffix[--suffix_length] = '~';
    const std::size_t tail = sizeof suffix - suffix_length;
    // Collision digits beyond 9 take room from the hash so the base stays at 8.
    if (length + tail > MAX_BASE) length = MAX_BASE > tail ? MAX_BASE - tail : 0;
    std::memcpy(alias + length, suffix + suffix_length, tail);
    length += tail;
    const std::size_t ext = static_cast<std::size_t>(
        put_valid_prefix(extension, MAX_EXTENSION, alias + length + 1) - (alias + length + 1));
    if (ext != 0) {
        alias[length] = '.';
        length += 1 + ext;
    }
    return std::string(alias, length);
}

std::string_view lookup_key(std::string_view name) {
    if (name.size() > 1 && name.back() == '.' && name.find('.') == name.size() - 1)
        name.remove_suffix(1);
    return name;
}

namespace {

// Whether the entry is there as listed: a link is looked at again (its
// target may have gone or changed kind); is_directory gets what it is now.
bool entry_still_shown(const std::string& host_dir, const directory_listing& listing,
                       const listing_entry& entry, bool& is_directory) {
    is_directory = (entry.flags & ENTRY_DIRECTORY) != 0;
    if ((entry.flags & ENTRY_LINK) == 0) return true;
    struct stat info {};
    if (stat(join_host(host_dir, {std::string(host_name_of(listing, entry))}).c_str(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return false;
    is_directory = S_ISDIR(info.st_mode);
    return true;
}

// A host entry named exactly as the upper-case 8.3 form of a DOS name shows
// as that name (it is the first of its case group in byte order) unless the
// name was given to another entry before, so one stat finds it without
// listing the directory.
bool find_exact_upper(const std::string& host_dir, std::string_view name, std::string& host_name,
                      bool& is_directory, struct stat* found = nullptr) {
    std::string key = ascii_upper_string(lookup_key(name));
    if (!is_83_name(key) || name_kept_for_another(key)) return false;
    struct stat info {};
    if (stat(join_host(host_dir, {key}).c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return false;
    host_name = std::move(key);
    is_directory = S_ISDIR(info.st_mode);
    if (found != nullptr) *found = info;
    return true;
}

// The stat of a walk's directory, when the walk made one, for its listing.
const struct stat* known_status(const host_location& at) {
    return at.examined ? &at.info : nullptr;
}

// Finds one DOS name as typed in the host directory the walk stands in: its
// host name, and its kind (and stat, when one was made) in at.
bool find_typed_in_dir(const std::string& host_dir, std::string_view name, std::string& host_name,
                       host_location& at) {
    struct stat info {};
    if (find_exact_upper(host_dir, name, host_name, at.is_directory, &info)) {
        at.examined = true;
        at.info = info;
        return true;
    }
    const std::shared_ptr<directory_listing> listing = listing_of(host_dir, known_status(at));
    const listing_entry* entry = find_in_listing(*listing, name);
    if (entry == nullptr || !entry_still_shown(host_dir, *listing, *entry, at.is_directory))
        return false;
    at.examined = false;
    host_name = host_name_of(*listing, *entry);
    return true;
}

// Finds one DOS name in a host directory, as typed or else cut to 8.3 as DOS
// takes it.
bool find_in_dir(const std::string& host_dir, std::string_view name, std::string& host_name,
                 host_location& at) {
    if (find_typed_in_dir(host_dir, name, host_name, at)) return true;
    const std::string cut = cut_dos_name(name);
    return cut != name && find_typed_in_dir(host_dir, cut, host_name, at);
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

// Walks the first count typed components, which must be directories, at once
// when there are two or more and the host holds each in its upper-case 8.3
// form: one stat then finds what a stat per component would (an exact
// upper-case entry is always taken first). The number of components walked:
// count, or 0 when some is not so held.
std::size_t walk_exact_upper(const std::string& root, const std::vector<std::string>& typed,
                             std::size_t count, host_location& out) {
    if (count < 2) return 0;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = typed[i];
        if (name == "." || name == ".." || !valid_dos_name(name)) return 0;
        keys.push_back(ascii_upper_string(lookup_key(name)));
        if (!is_83_name(keys.back()) || name_kept_for_another(keys.back())) return 0;
    }
    std::vector<std::string> parts = out.parts;
    parts.insert(parts.end(), keys.begin(), keys.end());
    struct stat info {};
    if (stat(join_host(root, parts).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return 0;
    out.parts = std::move(parts);
    out.examined = true;
    out.info = info;
    return count;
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
    out.examined = false;
    count = std::min(count, typed.size());
    // A walk from the current directory starts in the one held, or nowhere:
    // its path may have been swapped for a link since the drive entered it.
    const bool names_entries =
        std::any_of(typed.begin(), typed.begin() + static_cast<std::ptrdiff_t>(count),
                    [](const std::string& name) { return name != "." && name != ".."; });
    if (!absolute && names_entries && !current_dir_intact(drive)) return false;
    // Only components with something after them must be directories.
    std::size_t i = walk_exact_upper(state->root, typed, std::min(count, typed.size() - 1), out);
    for (; i < count; ++i) {
        // A file cannot have anything below it, not even "." or "..".
        if (!out.is_directory) return false;
        const std::string& name = typed[i];
        if (name == ".") continue;
        // ".." at the root stays at the root: no path leaves its drive.
        if (name == "..") {
            if (!out.parts.empty()) out.parts.pop_back();
            out.examined = false;
            continue;
        }
        if (!valid_dos_name(name)) return false;
        std::string host_name;
        if (!find_in_dir(join_host(state->root, out.parts), name, host_name, out)) return false;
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

std::string cut_dos_name(std::string_view name) {
    const std::string_view key = lookup_key(name);
    if (is_83_name(key)) return std::string(key);
    const std::size_t dot = name.find('.');
    auto part = [](std::string_view text, std::size_t limit) {
        text = text.substr(0, limit);
        // Blanks pad an 8.3 name: "MY LONG .DOC" is "MY LONG.DOC".
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        return std::string(text);
    };
    std::string cut = part(name.substr(0, dot), MAX_BASE);
    if (cut.empty()) return std::string(name);
    if (dot != std::string_view::npos) {
        const std::string_view rest = name.substr(dot + 1);
        const std::string extension = part(rest.substr(0, rest.find('.')), MAX_EXTENSION);
        if (!extension.empty()) cut += "." + extension;
    }
    return cut;
}

std::string shown_name(std::string_view host_name) {
    return is_83_name(host_name) ? ascii_upper_string(host_name) : make_alias(host_name, 1);
}

std::string listed_dos_name(const std::string& host_dir, const std::string& host_name) {
    const std::shared_ptr<directory_listing> listing = listing_of(host_dir);
    name_entries(*listing);
    const listing_entry* entry = find_host_name(*listing, host_name);
    if (entry == nullptr) return {};
    note_shown(*listing, *entry);
    return std::string(dos_name_of(*entry));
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

bool examine_existing(const char* dos_path, std::string& host_path, struct stat& info) {
    host_location location;
    if (!locate_path(dos_path, location)) return false;
    host_path = join_host(mapped_drive(location.drive)->root, location.parts);
    if (location.examined) {
        info = location.info;
        return true;
    }
    return stat(host_path.c_str(), &info) == 0;
}

bool resolve_for_create(const char* dos_path, std::string& host_path) {
    host_location location;
    std::string last;
    bool is_directory = false;
    if (!locate_parent(dos_path, location, last) || !valid_dos_name(last)) return false;
    const std::string host_dir = join_host(mapped_drive(location.drive)->root, location.parts);
    const std::string cut = cut_dos_name(last);
    std::vector<std::string> names = {last};
    if (cut != last) names.push_back(cut);
    for (const std::string& name : names) {
        if (std::string host_name; find_exact_upper(host_dir, name, host_name, is_directory)) {
            host_path = join_host(host_dir, {host_name});
            return true;
        }
        const std::shared_ptr<directory_listing> listing =
            listing_of(host_dir, known_status(location));
        if (const listing_entry* entry = find_in_listing(*listing, name)) {
            // A link whose target has gone since it was listed would create that
            // target wherever it points: refuse it, as an unlisted one is.
            if (!entry_still_shown(host_dir, *listing, *entry, is_directory)) return false;
            host_path = join_host(host_dir, {std::string(host_name_of(*listing, *entry))});
            return true;
        }
    }
    // Something hidden holds the name (a FIFO, a device, a dangling link that
    // would create its target elsewhere): refuse rather than open it.
    struct stat info {};
    // The alias of the file being copied names its long host name here too.
    if (const std::string source = host_name_read_as(cut); !source.empty()) {
        const std::string path = join_host(host_dir, {source});
        if (lstat(path.c_str(), &info) != 0 || replaces_kept_name(source, info)) {
            host_path = path;
            return true;
        }
    }
    const std::string path = join_host(host_dir, {std::string(lookup_key(cut))});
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
