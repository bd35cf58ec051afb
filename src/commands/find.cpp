// F: finding an entry of the table by name, or listing the matching files of a
// whole directory tree with their paths.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "console/console.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "state/state.h"

namespace {

constexpr int FCB_NAME_SIZE = 11;
constexpr int MAX_NODES = 512;
constexpr int PAGE_LINES = 23;  // fixed, whatever view_lines says
constexpr int CTRL_C = 0x03;
constexpr int CTRL_S = 0x13;
constexpr int CTRL_X = 0x18;

struct dir_node {
    char* name;     // the start directory text for node 0, else the NAME.EXT of a subdirectory
    int parent;     // -1 for node 0
    dos_dir_id id;  // which directory it is, once the walk has come to it
};

// One tree search: the node array with its names, the counts, the pattern and
// the transfer area that every level shares (a directory's listing is finished
// before any of its subdirectories is entered). Names and array are given back
// on every way out, an abort or message 19 included.
struct tree_walk {
    dir_node* nodes = static_cast<dir_node*>(malloc_or_error(MAX_NODES * sizeof(dir_node)));
    int node_count = 0;
    int not_searched = 0;  // nodes passed over: already on the path, or out of the host's reach
    int files_searched = 0;
    int files_found = 0;
    int page_lines = 1;  // the "Searching" line
    std::uint8_t pattern[FCB_NAME_SIZE] = {};
    dos_find_data area{};

    tree_walk() = default;
    ~tree_walk() {
        for (int i = 0; i < node_count; ++i) std::free(nodes[i].name);
        std::free(nodes);
    }
    tree_walk(const tree_walk&) = delete;
    tree_walk& operator=(const tree_walk&) = delete;

    // Appends a node; at the limit the search ends with message 19.
    void add(const char* name, int parent) {
        if (node_count >= MAX_NODES) return;  // never reached: the limit ends the search first
        nodes[node_count++] = {save_string(name), parent, {}};
        if (node_count >= MAX_NODES) abandon_command(MESSAGE_TOO_MANY_DIRECTORIES, node_count);
    }
};

bool is_stop_key(int key) {
    return key == CTRL_C || key == CTRL_X;
}

// The path of a node's directory as printed, ending in a separator (node 0 as
// typed). It is also the path the directory is searched by: the walk never
// changes directory, so no directory that cannot be entered or lies deeper
// than DOS's current-directory field puts it out of step.
std::string node_path(const tree_walk& walk, int n) {
    if (n < 0 || n >= walk.node_count) return {};  // a node of this search only
    const dir_node& node = walk.nodes[n];
    if (node.parent < 0) return node.name;
    return node_path(walk, node.parent) + node.name + "\\";
}

// The FCB name of a found NAME.EXT, for the pattern match.
void fcb_name_of(const char* name, std::uint8_t* out) {
    std::uint8_t fcb[FCB_SIZE + 1] = {};
    parse_fcb(fcb, name);
    std::memcpy(out, fcb_name(fcb), FCB_NAME_SIZE);
}

// Before a line of the search's output: the page pause and the pause and stop keys.
void before_line(tree_walk& walk) {
    if (++walk.page_lines > PAGE_LINES) {
        screen_printf("Press any key to continue search, ^X to abort.");
        // A waiting read gives the key that polling would, without spinning.
        if (is_stop_key(read_key())) throw browse_jump{};
        walk.page_lines = 0;
        screen_printf("\n");
    }
    const int key = poll_key();
    if (is_stop_key(key)) throw browse_jump{};
    if (key == CTRL_S) read_key();  // held until any key
}

void report_match(tree_walk& walk, const std::string& dir, const char* name) {
    before_line(walk);
    screen_printf("Found --> %s%s\n", dir.c_str(), name);
    ++walk.files_found;
}

// Whether directory n is one the walk is already in: a link back up the tree,
// which would be searched again and again down to the host's link limit.
bool on_walk_path(const tree_walk& walk, int n) {
    for (int p = walk.nodes[n].parent; p >= 0; p = walk.nodes[p].parent)
        if (walk.nodes[p].id == walk.nodes[n].id) return true;
    return false;
}

// Whether directory n can be searched, once its search has begun (found: the
// first entry was found). A directory already on the walk's path is passed
// over; one whose host path the host cannot take is named, as the walk cannot
// list it. A start that names no directory is left to its listing, which
// finds nothing.
bool enter_directory(tree_walk& walk, int n, const std::string& dir, bool found) {
    // A search that read its directory knows which it is; only one that could
    // not looks for the directory by its path, which tells why.
    int identity = found ? dos_found_dir_identity(walk.nodes[n].id) : -1;
    if (identity != 0) identity = dos_dir_identity(dir.c_str(), walk.nodes[n].id);
    if (identity == DOS_PATH_TOO_LONG) {
        before_line(walk);
        screen_printf("Not searched (its path is too long for the host): %s\n", dir.c_str());
    } else if (identity != 0 || !on_walk_path(walk, n)) {
        return true;
    }
    if (n > 0) ++walk.not_searched;
    return false;
}

// Lists directory n (matches reported, subdirectories taken as nodes), then
// walks its subdirectories in the order they were listed.
void walk_directory(tree_walk& walk, int n) {
    const std::string dir = node_path(walk, n);
    const int first_child = walk.node_count;
    {
        const dta_scope dta(&walk.area);
        const std::string search = dir + "*.*";
        // The walk reads only names and the directory bit.
        int found = dos_find_first_names(search.c_str());
        if (!enter_directory(walk, n, dir, found == 0)) return;
        for (; found == 0; found = dos_find_next()) {
            // The poll per entry honours the pause the search offers as well as the abort.
            if (check_abort_or_hold() != 0) throw browse_jump{};
            char name[sizeof walk.area.name + 1] = {};
            std::memcpy(name, walk.area.name, sizeof walk.area.name);
            if ((walk.area.attr & ATTR_DIRECTORY) != 0) {
                if (name[0] != '.') walk.add(name, n);  // "." and ".." are passed over
                continue;
            }
            ++walk.files_searched;
            std::uint8_t entry_name[FCB_NAME_SIZE];
            fcb_name_of(name, entry_name);
            if (match_name(walk.pattern, entry_name) != 0) report_match(walk, dir, name);
        }
    }
    const int last_child = walk.node_count;
    for (int i = first_child; i < last_child; ++i) walk_directory(walk, i);
}

bool ends_in_separator(const char* text) {
    const std::size_t length = std::strlen(text);
    return length > 0 && std::strchr(PATH_SEPARATORS, text[length - 1]) != nullptr;
}

}  // namespace

void find_command() {
    screen_printf("  Find what? ");
    char line[LINE_SIZE];
    get_line(line);
    if (report_missing_drive(line)) return;
    int start = 0;
    if (line[0] == '\0') {
        start = current_index + 1;  // the next match of the kept pattern
    } else if (contains_any(line, PATH_SEPARATORS) != -1) {
        tree_search(line);
        return;
    } else {
        std::uint8_t fcb[FCB_SIZE + 1] = {};
        parse_fcb(fcb, line);
        std::memcpy(find_pattern, fcb_name(fcb), FCB_NAME_SIZE);
        // A short name matches every name it begins, a missing extension every extension.
        for (std::uint8_t& c : find_pattern)
            if (c == ' ') c = '?';
    }
    file_entry entry{};
    for (int i = start; i < file_count; ++i) {
        get_entry(entry, i);
        if (match_name(find_pattern, entry.name) != 0) {
            current_index = i;
            return;
        }
    }
}

void tree_search(const char* text) {
    screen_printf("\nSearching for \"%s\". Press ^S to pause, ^X to abort.\n", text);
    char start[LINE_SIZE + 1] = {};
    std::snprintf(start, sizeof start, "%s", text);
    // Whether the directory exists is left to its listing: a root lists no "."
    // entry, so ".\" there is no directory by name, yet it lists. A start that
    // does not exist lists nothing, since the walk searches by path.
    split_dir(start);
    const char* pattern_text = std::strlen(start) == std::strlen(text) || ends_in_separator(text)
                                   ? "*.*"
                                   : base_name(text);
    join_path(start, sizeof start, "");

    tree_walk walk;
    fcb_name_of(pattern_text, walk.pattern);
    walk.add(start, -1);
    walk_directory(walk, 0);
    screen_printf("\n%d directories searched, %d files searched, %d files found.\n",
                  walk.node_count - 1 - walk.not_searched, walk.files_searched, walk.files_found);
}
