// The drive map: drive letters on host directories, the current drive, one
// current directory per drive, and the directory services over them. The host
// process's working directory always follows the current drive's directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "dos/dos.h"
#include "dos/host.h"
#include "dos/images.h"
#include "dos/layer.h"
#include "dos/listing.h"
#include "dos/names_paths.h"

namespace {

constexpr int DRIVE_COUNT = 26;
// DOS keeps a current directory of at most 63 characters (a 64-byte field);
// holding to it lets callers add a drive, a backslash and a name within 80 bytes.
constexpr std::size_t MAX_DIR_TEXT = 63;

std::array<drive_state, DRIVE_COUNT> drives;
int current = 2;
// Why the start-up directory is not the working directory, or nullptr.
const char* start_note = nullptr;

// The absolute, canonical form of a host directory; a directory that does not
// exist (yet) is normalised by its text alone.
std::string canonical_dir(std::string_view path) {
    std::string absolute(path);
    if (absolute.empty() || absolute.front() != '/')
        absolute = host_working_dir("/") + "/" + absolute;
    std::array<char, PATH_MAX> real{};
    if (realpath(absolute.c_str(), real.data()) != nullptr) return real.data();
    return join_host("/", normal_components(absolute));
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// What a drive of AMBL_DRIVES maps to: a host directory (root) or an image file ("PATH[@N]").
struct drive_spec {
    std::string root;
    std::string image;
};

// Reads "C=/,D=/mnt/floppy,A=/img/disk.img" into the drives. Every item must
// be a letter, "=" and an absolute host directory that exists or an image file
// that holds a FAT volume; the first item that is not, or that maps a letter
// again, is named in problem and left out. check_images: mount each image to
// see that it can be mapped (the start maps them right after, and needs no check).
std::array<drive_spec, DRIVE_COUNT> read_drive_map(const char* spec, std::string& problem,
                                                   bool check_images = true) {
    std::array<drive_spec, DRIVE_COUNT> roots;
    std::string_view rest = spec != nullptr ? spec : "";
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (item.empty()) continue;  // "C=/a," or doubled commas
        const char letter = item.size() >= 2 ? ascii_upper(item[0]) : 0;
        const std::string dir(trim(item.substr(item.size() >= 2 ? 2 : item.size())));
        std::string why;
        if (item.size() < 3 || item[1] != '=' || letter < 'A' || letter > 'Z' || dir.empty())
            why = "is not LETTER=DIRECTORY";
        else if (!roots[static_cast<std::size_t>(letter - 'A')].root.empty() ||
                 !roots[static_cast<std::size_t>(letter - 'A')].image.empty())
            why = std::string("maps drive ") + letter + " again";
        else if (dir.front() != '/')
            why = "names no drive: the directory must be an absolute path";
        else if (names_image(dir)) {
            if (std::string wrong = check_images ? image_problem(dir) : std::string();
                !wrong.empty()) {
                // A file that is no disk image at all, or an image without the volume named.
                const bool no_image = wrong == "cannot be read as a disk image" ||
                                      wrong == "holds neither a FAT volume nor a partition table";
                why = "names no drive: " + quoted_setting(dir) + " " +
                      (no_image ? "is neither a directory nor a FAT disk image" : wrong);
            } else
                roots[static_cast<std::size_t>(letter - 'A')].image = dir;
            if (why.empty()) continue;
        } else if (std::string unusable = unusable_directory(dir); !unusable.empty())
            why = "names no drive: " + unusable;
        if (!why.empty()) {
            if (problem.empty()) problem = "AMBL_DRIVES: " + quoted_setting(item) + " " + why;
            continue;
        }
        roots[static_cast<std::size_t>(letter - 'A')].root = canonical_dir(dir);
    }
    return roots;
}

// The parts of path below root when root holds it (at a component boundary).
bool below_root(const std::string& root, const std::string& path, std::vector<std::string>& parts) {
    std::string_view rest;
    if (root == "/") {
        rest = path;
    } else if (path == root) {
        rest = {};
    } else if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
               path[root.size()] == '/') {
        rest = std::string_view(path).substr(root.size());
    } else {
        return false;
    }
    parts = split_components(rest, "/");
    return true;
}

// Puts the host process in the current drive's directory; a directory that
// went away gives way to the nearest one above it that can be entered.
void follow_current_dir() {
    drive_state& state = drives[static_cast<std::size_t>(current)];
    while (chdir(join_host(state.root, state.current).c_str()) != 0 && !state.current.empty())
        state.current.pop_back();
}

// A drive's current directory, cut back to the nearest directory that still exists.
void refresh_current_dir(int drive) {
    drive_state& state = drives[static_cast<std::size_t>(drive)];
    struct stat info {};
    bool cut = false;
    while (!state.current.empty() &&
           (stat(join_host(state.root, state.current).c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode))) {
        state.current.pop_back();
        cut = true;
    }
    if (cut && drive == current) follow_current_dir();
}

// Cuts a drive's current directory back until its DOS form fits DOS's field; true when it cut.
bool cut_to_fit(drive_state& state) {
    bool cut = false;
    while (!state.current.empty() && dos_form_of(state.root, state.current).size() > MAX_DIR_TEXT) {
        state.current.pop_back();
        cut = true;
    }
    return cut;
}

}  // namespace

namespace {

// Holds a drive's current directory open afresh; what searches showed of the last one goes.
void hold_current_dir(drive_state& state) {
    if (state.held_fd >= 0) close(state.held_fd);
    state.held_path = join_host(state.root, state.current);
    state.held_fd = open(state.held_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    const host_identity before = state.held;
    state.held = state.held_fd >= 0 && fstat(state.held_fd, &info) == 0 ? identity_of(info)
                                                                        : host_identity{};
    state.held_parts = state.current;
    if (state.held == before) return;
    // Back in the directory left last (a directory deleted from it, say): what it showed stands.
    if (state.held == state.previous_held) {
        std::swap(state.shown_files, state.previous_shown);
    } else {
        state.previous_shown = std::move(state.shown_files);
        state.shown_files.clear();
    }
    state.previous_held = before;
}

// The drive whose current directory holds a host path, with the entry's name there; -1 when none.
int drive_holding(const std::string& host_path, std::string& name) {
    const std::size_t slash = host_path.rfind('/');
    if (slash == std::string::npos) return -1;
    const std::string_view dir =
        slash == 0 ? std::string_view("/") : std::string_view(host_path).substr(0, slash);
    for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
        const drive_state& state = drives[static_cast<std::size_t>(drive)];
        if (state.root.empty()) continue;
        // The held path is the current one unless the layer moved the drive since.
        if (state.held_parts == state.current ? state.held_path != dir
                                              : join_host(state.root, state.current) != dir)
            continue;
        name = host_path.substr(slash + 1);
        return drive;
    }
    return -1;
}

// A bound on the files noted as shown per directory: a table holds far fewer.
constexpr std::size_t SHOWN_FILES_LIMIT = 8192;

}  // namespace

bool current_dir_intact(int drive, int* fd) {
    if (fd != nullptr) *fd = -1;
    drive_state* state = mapped_drive(drive);
    if (state == nullptr) return true;
    if (state->held_parts != state->current || state->held_fd < 0) hold_current_dir(*state);
    if (state->held_fd < 0) return true;  // nothing held: the path is all there is
    struct stat now {};
    if (stat(join_host(state->root, state->current).c_str(), &now) != 0 ||
        identity_of(now) != state->held)
        return false;
    if (fd != nullptr) *fd = state->held_fd;
    return true;
}

void note_shown_file(const std::string& host_path, const struct stat& info) {
    std::string name;
    const int drive = drive_holding(host_path, name);
    if (drive < 0) return;
    if (!current_dir_intact(drive)) return;
    drive_state& state = drives[static_cast<std::size_t>(drive)];
    if (state.shown_files.size() < SHOWN_FILES_LIMIT || state.shown_files.count(name) != 0)
        state.shown_files[name] = identity_of(info);
}

bool is_file_shown(const std::string& host_path, const struct stat& info) {
    std::string name;
    const int drive = drive_holding(host_path, name);
    if (drive < 0) return true;
    const drive_state& state = drives[static_cast<std::size_t>(drive)];
    const auto shown = state.shown_files.find(name);
    return shown == state.shown_files.end() || shown->second == identity_of(info);
}

int remove_host_entry(const std::string& host_path, int flags) {
    std::string name;
    const int drive = drive_holding(host_path, name);
    if (drive < 0) return unlinkat(AT_FDCWD, host_path.c_str(), flags) == 0 ? 0 : -1;
    int fd = -1;
    if (!current_dir_intact(drive, &fd)) return -1;
    const int done =
        fd >= 0 ? unlinkat(fd, name.c_str(), flags) : unlinkat(AT_FDCWD, host_path.c_str(), flags);
    if (done != 0) return -1;
    drives[static_cast<std::size_t>(drive)].shown_files.erase(name);
    return 0;
}

drive_state* mapped_drive(int drive) {
    if (drive < 0 || drive >= DRIVE_COUNT) return nullptr;
    drive_state& state = drives[static_cast<std::size_t>(drive)];
    return state.root.empty() ? nullptr : &state;
}

std::string drive_map_problem(const char* spec) {
    std::string problem;
    read_drive_map(spec, problem);
    return problem;
}

void init_drives() {
    for (drive_state& state : drives) {
        if (state.held_fd >= 0) close(state.held_fd);
        state = drive_state{};
    }
    forget_listings();
    forget_given_names();
    unmap_images();
    start_note = nullptr;
    const char* spec = std::getenv("AMBL_DRIVES");
    const bool have_map = spec != nullptr && !trim(spec).empty();
    std::string problem;
    // A setting that cannot be used was refused before the start (dos_setting_problem).
    const std::array<drive_spec, DRIVE_COUNT> roots = read_drive_map(spec, problem, false);
    for (std::size_t drive = 0; drive < roots.size(); ++drive) {
        drives[drive].root = roots[drive].root;
        if (roots[drive].image.empty()) continue;
        std::string note;
        if (map_image(static_cast<int>(drive), roots[drive].image, note).empty() && !note.empty())
            std::fprintf(stderr, "AMBL_DRIVES: %c: %s is %s\n", static_cast<char>('A' + drive),
                         roots[drive].image.c_str(), note.c_str());
    }
    const std::string cwd = host_working_dir("/");
    if (mapped_drive(2) == nullptr && !is_image_drive(2)) {
        bool any = false;
        for (int drive = 0; drive < DRIVE_COUNT; ++drive)
            any = any || mapped_drive(drive) != nullptr || is_image_drive(drive);
        if (!any) {
            // C=/, the default map; a working directory deeper than a DOS
            // current directory holds becomes C's root, so the user sees it.
            std::vector<std::string> parts = normal_components(cwd);
            drives[2].root = dos_form_of("/", parts).size() > MAX_DIR_TEXT ? cwd : "/";
        }
    }

    // The current drive is the one whose root holds the working directory most
    // closely; failing that, the first drive at its root.
    current = -1;
    std::size_t best_length = 0;
    std::vector<std::string> parts, best_parts;
    for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
        const drive_state* state = mapped_drive(drive);
        if (state == nullptr || !below_root(state->root, cwd, parts)) continue;
        if (current >= 0 && state->root.size() <= best_length) continue;
        current = drive;
        best_length = state->root.size();
        best_parts = parts;
    }
    if (current >= 0) drives[static_cast<std::size_t>(current)].current = best_parts;
    for (int drive = 0; drive < DRIVE_COUNT && current < 0; ++drive) {
        if (mapped_drive(drive) == nullptr && !is_image_drive(drive)) continue;
        current = drive;
        if (have_map)
            start_note = "the directory started in lies outside every drive of AMBL_DRIVES";
    }
    // A working directory too deep for DOS's current-directory field starts at
    // the deepest directory above it that fits.
    if (cut_to_fit(drives[static_cast<std::size_t>(current)]))
        start_note = "the directory started in is deeper than the 63 characters of a DOS path";
    follow_current_dir();
}

const char* dos_start_note() {
    return start_note;
}

std::string drive_root(int drive) {
    const drive_state* state = mapped_drive(drive);
    return state != nullptr ? state->root : std::string();
}

std::string current_host_dir(int drive) {
    const drive_state* state = mapped_drive(drive);
    return state != nullptr ? join_host(state->root, state->current) : std::string();
}

int drive_of(const char* dos_path) {
    if (dos_path != nullptr && dos_path[0] != '\0' && dos_path[1] == ':') {
        const char letter = ascii_upper(dos_path[0]);
        if (letter < 'A' || letter > 'Z') return -1;
        return mapped_drive(letter - 'A') != nullptr || is_image_drive(letter - 'A') ? letter - 'A'
                                                                                     : -1;
    }
    return current;
}

int dos_map_image(const char* path, char* note) {
    note[0] = '\0';
    std::string host;
    if (is_image_drive(drive_of(path)) || !resolve_existing(path, host) || !holds_fat_volume(host))
        return -1;
    if (const int known = drive_of_image(host); known >= 0) return known;
    for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
        if (mapped_drive(drive) != nullptr || is_image_drive(drive)) continue;
        std::string why;
        if (!map_image(drive, host, why).empty()) return -1;
        std::snprintf(note, NOTE_SIZE, "%s", why.c_str());
        return drive;
    }
    return -1;
}

void dos_reset_disk() {
    // What a command wrote into an image is on the disk when it ends.
    flush_images();
}

int dos_select_disk(int drive) {
    // Selecting a drive that does not exist changes nothing, as on DOS.
    if (is_image_drive(drive)) {
        current = drive;
    } else if (mapped_drive(drive) != nullptr) {
        current = drive;
        refresh_current_dir(drive);
        follow_current_dir();
    }
    return DRIVE_COUNT;
}

int dos_current_disk() {
    return current;
}

int dos_get_current_dir(int drive, char* buffer) {
    if (buffer == nullptr) return -1;
    buffer[0] = '\0';
    const int number = drive == 0 ? current : drive - 1;
    if (is_image_drive(number)) return image_get_current_dir(number, buffer, MAX_DIR_TEXT + 1);
    drive_state* state = mapped_drive(number);
    if (state == nullptr) return -1;
    refresh_current_dir(number);
    const std::string form = dos_form_of(state->root, state->current);
    if (form.size() > MAX_DIR_TEXT) return -1;  // guards the caller's 80-byte buffer
    std::memcpy(buffer, form.c_str(), form.size() + 1);
    return 0;
}

int dos_change_dir(const char* path) {
    if (image_path_drive(path, current) >= 0) return image_change_dir(path, current);
    host_location location;
    if (!locate_path(path, location) || !location.is_directory) return -1;
    drive_state* state = mapped_drive(location.drive);
    const std::string host = join_host(state->root, location.parts);
    // A directory the host will not let us enter could not follow as working directory.
    if (access(host.c_str(), X_OK) != 0) return -1;
    if (dos_form_of(state->root, location.parts).size() > MAX_DIR_TEXT) return -1;
    // The directory entered is the one a search showed by that name, and is
    // held from here on: a swap of its path later is refused, not followed.
    struct stat info {};
    if (stat(host.c_str(), &info) != 0 || !is_file_shown(host, info)) return -1;
    std::vector<std::string> before = std::move(state->current);
    state->current = location.parts;
    hold_current_dir(*state);
    if (state->held_fd >= 0 && state->held != identity_of(info)) {
        state->current = std::move(before);
        return -1;
    }
    // Changing on another drive changes only that drive's directory, as on DOS.
    if (location.drive == current && chdir(host.c_str()) != 0) {
        state->current = std::move(before);
        return -1;
    }
    return 0;
}

int dos_make_dir(const char* path) {
    if (image_path_drive(path, current) >= 0) return image_make_dir(path, current);
    std::string host;
    if (!resolve_for_create(path, host)) return -1;
    return mkdir(host.c_str(), 0777) == 0 ? 0 : -1;
}

namespace {

// The host directory 3Ah would remove for path, once empty; empty when it
// would refuse.
std::string removable_dir(const char* path) {
    host_location location;
    if (!locate_path(path, location) || !location.is_directory || location.parts.empty()) return {};
    std::string host = join_host(mapped_drive(location.drive)->root, location.parts);
    struct stat info {};
    // A link to a directory is not a directory to remove, nor one other than the one shown.
    if (lstat(host.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !is_file_shown(host, info))
        return {};
    // DOS refuses to remove the current directory of the drive the path names
    // (and the program stands in the current drive's); no drive may lose its root.
    if (same_host_file(host, current_host_dir(location.drive)) ||
        same_host_file(host, current_host_dir(current)))
        return {};
    for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
        const drive_state* state = mapped_drive(drive);
        if (state != nullptr && same_host_file(host, state->root)) return {};
    }
    return host;
}

}  // namespace

int dos_removable_dir(const char* path) {
    if (image_path_drive(path, current) >= 0) return image_removable_dir(path, current);
    return removable_dir(path).empty() ? 0 : 1;
}

int dos_remove_dir(const char* path) {
    if (image_path_drive(path, current) >= 0) return image_remove_dir(path, current);
    const std::string host = removable_dir(path);
    if (host.empty()) return -1;
    struct stat info {};
    if (lstat(host.c_str(), &info) != 0 || remove_host_entry(host, AT_REMOVEDIR) != 0) return -1;
    forget_names_given_in(info.st_dev, info.st_ino);
    // Another drive that stood in it (drives may share host directories) steps up to its parent.
    follow_moved_dir(host, {});
    return 0;
}

void follow_moved_dir(const std::string& from, const std::string& to) {
    for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
        drive_state* state = mapped_drive(drive);
        if (state == nullptr) continue;
        const std::string here = join_host(state->root, state->current);
        if (here != from && here.compare(0, from.size() + 1, from + "/") != 0) continue;
        std::vector<std::string> parts;
        if (!to.empty() && below_root(state->root, to + here.substr(from.size()), parts))
            state->current = std::move(parts);
        // Gone, or moved outside the drive: the nearest directory above that still exists.
        refresh_current_dir(drive);
        cut_to_fit(*state);
        if (drive == current) follow_current_dir();
    }
}
