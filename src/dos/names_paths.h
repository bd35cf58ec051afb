#pragma once
// Internal to the name model and the drive map: where each drive stands on the
// host and how DOS paths are walked to host directories.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The identity of a host file: device and inode.
struct host_identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const host_identity&) const = default;
};
inline host_identity identity_of(const struct stat& info) {
    return {info.st_dev, info.st_ino};
}

// One mapped drive: its canonical host directory and its current directory as
// host names below that root.
struct drive_state {
    std::string root;
    std::vector<std::string> current;
    // The current directory held open since the drive entered it (held for
    // `held_parts`): names in it are acted on through it, and a path of it
    // that has come to lead elsewhere (swapped for a link) is refused.
    int held_fd = -1;
    host_identity held;
    std::string held_path;
    std::vector<std::string> held_parts;
    // The files searches of the current directory have shown, by host name:
    // a command acts on the file shown, or on none.
    std::unordered_map<std::string, host_identity> shown_files;
    host_identity previous_held;  // the directory held before, and what it showed
    std::unordered_map<std::string, host_identity> previous_shown;
};

// Whether the drive's current directory is still the one held: its path leads
// to it. fd (if given) gets the held descriptor, -1 when none could be held.
// A current directory changed by the layer itself is held afresh.
bool current_dir_intact(int drive, int* fd = nullptr);
// Notes the file a search of a directory showed, when that is a drive's current directory.
void note_shown_file(const std::string& host_path, const struct stat& info);
// Whether a host path, as stat shows it now, is the file a search showed by its
// name (or one no search showed); false when its name now leads to another file.
bool is_file_shown(const std::string& host_path, const struct stat& info);
// Removes a host entry (unlinkat flags: 0 or AT_REMOVEDIR), through the held
// current directory when it lies there; -1 when that directory is no longer
// the one held. Forgets it as shown.
int remove_host_entry(const std::string& host_path, int flags);

// The state of a mapped drive (0 = A), or nullptr for an unmapped one: a
// pointer into the drive map, whose contents init_drives() sets afresh.
drive_state* mapped_drive(int drive);

// Whether a host name can show as itself: a base of 1-8 and an optional
// extension of 1-3 characters DOS allows in names.
bool is_83_name(std::string_view host_name);
// The alias of a host name with collision digit n: two leading characters,
// four hash digits, "~n", and the last extension's first three characters.
std::string make_alias(std::string_view host_name, unsigned n);
// The same with the hash of the host name its digits come from made before (alias_hash).
std::string make_alias(std::string_view host_name, unsigned n, std::uint32_t hash);
// The hash an alias's digits come from: FNV-1a of the whole host name.
std::uint32_t alias_hash(std::string_view host_name);
// The hashes of several host names at once, four at a time side by side: each
// byte of one waits for the byte before, so four names take little longer than one.
void alias_hashes(const std::string_view* host_names, std::size_t count, std::uint32_t* hashes);
// The look-up form of a DOS component: "NAME." names the same file as "NAME".
std::string_view lookup_key(std::string_view name);

// The non-empty components of a path split at any of the separators.
std::vector<std::string> split_components(std::string_view path, const char* separators);
// The components of an absolute host path with "." and ".." worked out from the
// text alone (".." at "/" stays there), no link followed.
std::vector<std::string> normal_components(std::string_view absolute);

// Host path of the first count parts below root (all of them by default).
std::string join_host(const std::string& root, const std::vector<std::string>& parts,
                      std::size_t count = static_cast<std::size_t>(-1));

// Where a DOS path leads: a drive and the host names below its root.
struct host_location {
    int drive = -1;
    std::vector<std::string> parts;
    bool is_directory = true;
    // The status of the last component when the walk found it by a stat of
    // its own (examined): callers need no stat of it again.
    bool examined = false;
    struct stat info {};
};

// Walks a whole DOS path; every component must exist (the last may be a file).
bool locate_path(const char* dos_path, host_location& out);
// Walks all but the last component (which must then name a directory) and
// hands back that last component as typed. False when there is none.
bool locate_parent(const char* dos_path, host_location& out, std::string& last);

// The DOS form of a location below its root: 8.3 components joined by
// backslashes, no drive, no leading backslash ("" at the root).
std::string dos_form_of(const std::string& root, const std::vector<std::string>& parts);
