// The FCB name form, the "?" match and the path helpers. Every helper leaves the
// DOS current drive and directory as the program state names them.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "dirtable/dirtable.h"
#include "dirtable/dirtable_internal.h"
#include "dos/dos.h"
#include "state/state.h"

namespace {

using namespace dirtable_internal;

bool is_slash(char c) {
    return c == '\\' || c == '/';
}
// The cast keeps characters above 127 from reaching toupper as negative values, for which its
// behaviour is undefined.
char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void copy_text(char* dst, std::size_t size, const char* src) {
    if (size == 0) return;
    std::snprintf(dst, size, "%s", src);
}

}  // namespace

// The caller sets fcb[0] before the call, because 0FFh there selects the extended layout.
// Everything behind that byte is cleared, the attribute included, so a search attribute has to be
// stored after the parse.
int parse_fcb(std::uint8_t* fcb, const char* text) {
    const bool extended = fcb[0] == 0xFF;
    std::memset(fcb + 1, 0, extended ? EXTENDED_FCB_SIZE : FCB_SIZE);
    // An extended FCB puts 7 bytes (0FFh, 5 reserved, attribute) before the normal one.
    std::uint8_t* normal = fcb + (extended ? 7 : 0);
    const int result = dos_parse_name(text, normal);
    if (result == 0xFF || normal[1] == ' ') return 1;
    return 0;
}

// The 13 bytes hold 8 name characters, the dot, 3 extension characters and the terminator. Bit 7
// is stripped and blanks are dropped, so "README  TXT" gives "README.TXT", while a blank extension
// leaves out the dot as well.
const char* fcb_to_name(const std::uint8_t* name) {
    static char text[13];
    int out = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = static_cast<char>(name[i] & 0x7F);
        if (c != ' ') text[out++] = c;
    }
    if ((name[8] & 0x7F) != ' ') {
        text[out++] = '.';
        for (int i = 8; i < FCB_NAME_SIZE; ++i) {
            const char c = static_cast<char>(name[i] & 0x7F);
            if (c != ' ') text[out++] = c;
        }
    }
    text[out] = '\0';
    return text;
}

int match_name(const std::uint8_t* pattern, const std::uint8_t* name) {
    if (pattern[0] == 0) return 0;  // an unset pattern (find before any search) matches nothing
    for (int i = 0; i < FCB_NAME_SIZE; ++i) {
        if (pattern[i] == '?') continue;
        // Only the table name loses its bit 7 here; a pattern byte with that bit set can match
        // nothing.
        if (pattern[i] != (name[i] & 0x7F)) return 0;
    }
    return 1;
}

int last_index_of_any(const char* set, const char* text) {
    for (int i = static_cast<int>(std::strlen(text)) - 1; i >= 0; --i) {
        if (std::strchr(set, text[i]) != nullptr) return i;
    }
    return -1;
}

int contains_any(const char* text, const char* set) {
    for (; *text != '\0'; ++text) {
        const char* hit = std::strchr(set, *text);
        if (hit != nullptr) return static_cast<int>(hit - set);
    }
    return -1;
}

// With no separator the index is -1, so the sum is path itself; "C:\SUB\A.TXT" gives 6 + 1 and
// points at "A.TXT".
const char* base_name(const char* path) {
    return path + last_index_of_any(PATH_SEPARATORS, path) + 1;
}

char* base_name(char* path) {
    return path + last_index_of_any(PATH_SEPARATORS, path) + 1;
}

char* join_path(char* dir, std::size_t size, const char* name) {
    std::size_t length = 0;
    while (length < size && dir[length] != '\0') ++length;
    if (length >= size) return dir;  // not a terminated text of that buffer
    // An empty dir gets no backslash, which would turn a relative name into one from the root. A
    // colon counts as a separator, so "C:" and "A.TXT" join to "C:A.TXT".
    if (length > 0 && std::strchr(PATH_SEPARATORS, dir[length - 1]) == nullptr) {
        if (length + 1 >= size) return dir;  // no room for the backslash and its terminator
        dir[length++] = '\\';
        dir[length] = '\0';
    }
    std::snprintf(dir + length, size - length, "%s", name);
    return dir;
}

// Drives, roots and the dot names are answered by their form, since a root has no directory entry
// for find-first to return. These tests must come before the separator is cut, or "\" would become
// an empty path. The cut remains even when the answer is 0.
int is_directory(char* path) {
    const std::size_t length = std::strlen(path);
    if (length == 0) return 0;
    if (length == 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        return 1;
    }
    if (length == 3 && path[1] == ':' && is_slash(path[2])) return 1;
    if (length == 1 && is_slash(path[0])) return 1;
    if (std::strcmp(path, ".") == 0 || std::strcmp(path, "..") == 0) return 1;
    if (is_slash(path[length - 1])) path[length - 1] = '\0';
    dos_find_data found{};
    if (!find_entry(path, found)) return 0;
    return (found.attr & ATTR_DIRECTORY) != 0 ? 1 : 0;
}

int split_dir(char* path) {
    // Wildcards are tested first because find-first would accept them and might hit a directory.
    // "C:\SUB\*.TXT" is cut to "C:\SUB\", and the closing is_directory call then removes the last
    // backslash; a bare "A.TXT" becomes empty and gives 0.
    if (contains_any(path, WILDCARDS) != -1 || is_directory(path) == 0) {
        path[last_index_of_any(PATH_SEPARATORS, path) + 1] = '\0';
    }
    return is_directory(path);
}

const char* full_dir_path(const char* path) {
    static char result[DIR_TEXT_SIZE];
    std::string copy = path;
    split_dir(copy.data());
    // split_dir shortens the text only by writing a terminator, so the string's size is brought
    // into line for the size tests below.
    copy.resize(std::strlen(copy.c_str()));

    char letter = drive_mask[0];
    bool other_drive = false;
    std::size_t dir_start = 0;
    if (copy.size() >= 2 && copy[1] == ':') {
        letter = upper(copy[0]);
        if (letter == drive_mask[0]) {
            copy.erase(0, 2);
        } else {
            other_drive = true;
            dos_select_disk(letter - 'A');
            dir_start = 2;  // DOS chdir takes the drive prefix; the directory text follows it
        }
    }

    if (copy.size() == dir_start) {
        if (other_drive) {
            std::snprintf(result, sizeof result, "%c:\\", letter);
        } else {
            copy_text(result, sizeof result, current_dir);
        }
    } else {
        char saved[DIR_TEXT_SIZE] = "";
        // DOS keeps a current directory for each drive, so the other drive's own is saved before
        // the change and put back afterwards.
        if (other_drive) dos_get_current_dir(0, saved);
        dos_change_dir(copy.c_str());
        char reached[DIR_TEXT_SIZE] = "";
        // Reading the directory back lets DOS resolve relative parts such as "..".
        dos_get_current_dir(0, reached);
        if (other_drive) {
            char back[DIR_TEXT_SIZE + 4];
            std::snprintf(back, sizeof back, "%c:\\%s", letter, saved);
            dos_change_dir(back);
        }
        // Drive, colon and backslash take 3 of the 80 bytes; DOS directories are far shorter.
        std::snprintf(result, sizeof result, "%c:\\%.*s", letter, DIR_TEXT_SIZE - 4, reached);
    }
    // Also after the other-drive root case, which selected that drive above.
    if (other_drive || copy.size() != dir_start) {
        dos_select_disk(current_drive);
        dos_change_dir(current_dir);
    }
    return result;
}

int is_current_dir(const char* path) {
    const char* resolved = full_dir_path(path);
    const char* mine = current_dir;
    while (*mine != '\0' && *resolved != '\0' && upper(*mine) == upper(*resolved)) {
        ++mine;
        ++resolved;
    }
    // Both texts must end together, or "C:\SUB" would equal "C:\SUB2".
    const bool equal = *mine == '\0' && *resolved == '\0';
    if (zoom_state != ZOOM_NONE) {
        // A write beneath an open archive: reload that directory when the archive is left.
        if (equal) zoom_state = ZOOM_WROTE_BROWSED;
        return 0;
    }
    return equal ? 1 : 0;
}

int same_name(const char* text, const char* path) {
    const char* last = base_name(path);
    while (*text != '\0' && *last != '\0' && *text == upper(*last)) {
        ++text;
        ++last;
    }
    return *text == '\0' && *last == '\0' ? 1 : 0;
}
