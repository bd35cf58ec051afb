// FCB services: the transfer area (1Ah/2Fh), directory search (11h/12h),
// delete (13h) and name parsing (29h).
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/files_common.h"
#include "dos/host.h"
#include "dos/images.h"
#include "dos/layer.h"
#include "dos/names_paths.h"

namespace {

// The transfer area a program has before it sets one (the PSP's, on DOS).
std::uint8_t default_transfer_area[128];
void* transfer_area = default_transfer_area;

constexpr int EXTENDED_HEADER = 7;  // 0FFh, five reserved bytes, attribute

// One pending search per FCB address, a few FCBs at most.
struct search_state {
    const std::uint8_t* fcb;
    int drive;
    directory_search search;
};
constexpr std::size_t SEARCH_STATE_LIMIT = 8;
std::vector<search_state> search_states;

search_state* state_for(const std::uint8_t* fcb) {
    for (search_state& state : search_states)
        if (state.fcb == fcb) return &state;
    return nullptr;
}

// What an FCB asks for: its drive (0 = A), name pattern and search attribute.
struct fcb_request {
    bool extended;
    int drive;
    const std::uint8_t* pattern;
    int attributes;
};

fcb_request read_fcb(const std::uint8_t* fcb) {
    fcb_request request{};
    request.extended = fcb[0] == 0xFF;
    const std::uint8_t* normal = request.extended ? fcb + EXTENDED_HEADER : fcb;
    request.attributes = request.extended ? fcb[6] : 0;
    request.drive = normal[0] == 0 ? dos_current_disk() : normal[0] - 1;
    request.pattern = normal + 1;
    return request;
}

// Starts the search of the current directory of the FCB's drive; false for a drive that does not
// exist.
bool start_fcb_search(const fcb_request& request, directory_search& search) {
    search = directory_search{};
    const std::string host_dir = current_host_dir(request.drive);
    // The directory held since the drive entered it, or none: its path may have been swapped.
    if (host_dir.empty() || !current_dir_intact(request.drive)) return false;
    if (request.attributes == ATTR_VOLUME) return true;  // volume labels only: the host has none
    start_search(search, host_dir, is_drive_root(host_dir, request.drive), request.pattern,
                 request.attributes);
    return true;
}

// The extended header (when the FCB has one), the drive byte and the 32-byte directory-entry image.
void put_directory_entry(const std::uint8_t* fcb, int drive, const dos_entry_info& entry) {
    auto* area = static_cast<std::uint8_t*>(transfer_area);
    int at = 0;
    if (fcb[0] == 0xFF) {
        std::memcpy(area, fcb, EXTENDED_HEADER);
        at = EXTENDED_HEADER;
    }
    area[at] = static_cast<std::uint8_t>(drive + 1);
    std::uint8_t* image = area + at + 1;
    std::memset(image, 0, 32);
    std::memcpy(image, entry.fcb_name, 11);
    image[11] = entry.attr;
    image[22] = static_cast<std::uint8_t>(entry.time & 0xFF);
    image[23] = static_cast<std::uint8_t>(entry.time >> 8);
    image[24] = static_cast<std::uint8_t>(entry.date & 0xFF);
    image[25] = static_cast<std::uint8_t>(entry.date >> 8);
    for (int i = 0; i < 4; ++i) image[28 + i] = static_cast<std::uint8_t>(entry.size >> (8 * i));
}

int deliver_next(search_state& state) {
    dos_entry_info entry;
    if (!next_match(state.search, entry)) return 0xFF;
    put_directory_entry(state.fcb, state.drive, entry);
    return 0;
}

// Characters that end a name for 29h: blanks and control characters, and the DOS separators.
// A table, as every byte of every name parsed is asked about.
constexpr auto NAME_ENDS = [] {
    std::array<bool, 256> ends{};
    for (int c = 0; c <= ' '; ++c) ends[c] = true;
    for (const char* c = ":.;,=+\"/\\[]<>|"; *c != '\0'; ++c)
        ends[static_cast<unsigned char>(*c)] = true;
    return ends;
}();
bool ends_name(unsigned char c) {
    return NAME_ENDS[c];
}

// The shared case fold on one byte of the parsed text.
std::uint8_t upper(unsigned char c) {
    return static_cast<std::uint8_t>(ascii_upper(static_cast<char>(c)));
}

}  // namespace

void dos_set_dta(void* area) {
    transfer_area = area != nullptr ? area : default_transfer_area;
}

void* dos_get_dta() {
    return transfer_area;
}

int dos_search_first(std::uint8_t* fcb) {
    if (fcb == nullptr) return 0xFF;
    const fcb_request request = read_fcb(fcb);
    search_state* state = state_for(fcb);
    if (state == nullptr) {
        if (search_states.size() >= SEARCH_STATE_LIMIT) search_states.erase(search_states.begin());
        search_states.push_back({fcb, request.drive, {}});
        state = &search_states.back();
    }
    state->drive = request.drive;
    forget_image_search(fcb);
    if (is_image_drive(request.drive)) {
        state->search = directory_search{};
        return image_search_first(fcb, request.drive, request.attributes, request.pattern,
                                  transfer_area);
    }
    if (!start_fcb_search(request, state->search)) return 0xFF;
    return deliver_next(*state);
}

int dos_search_next(std::uint8_t* fcb) {
    if (const int found = image_search_next(fcb, transfer_area); found >= 0) return found;
    search_state* state = state_for(fcb);
    return state == nullptr ? 0xFF : deliver_next(*state);
}

int dos_delete_fcb(std::uint8_t* fcb) {
    if (fcb == nullptr) return 0xFF;
    if (const fcb_request request = read_fcb(fcb); is_image_drive(request.drive))
        return image_delete_fcb(request.drive, request.attributes, request.pattern);
    directory_search search;
    if (!start_fcb_search(read_fcb(fcb), search)) return 0xFF;
    int deleted = 0;
    for (dos_entry_info entry; next_match(search, entry);) {
        if ((entry.attr & (ATTR_DIRECTORY | ATTR_READ_ONLY)) != 0)
            continue;  // files only, as DOS: read-only stays
        struct stat st {};
        if (lstat(entry.host_path.c_str(), &st) != 0 ||
            (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)))
            continue;
        if (remove_host_entry(entry.host_path, 0) == 0) ++deleted;
    }
    return deleted > 0 ? 0 : 0xFF;
}

int dos_parse_name(const char* text, std::uint8_t* fcb, const char** rest) {
    if (fcb == nullptr) return 0xFF;
    fcb[0] = 0;
    std::memset(fcb + 1, ' ', 11);
    if (text == nullptr) {
        if (rest != nullptr) *rest = text;
        return 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || *p == '\t') ++p;
    bool bad_drive = false;
    bool wildcards = false;
    if (p[0] != '\0' && p[1] == ':') {
        const unsigned char letter = upper(p[0]);
        // Only a letter names a drive: the drive byte of any other ("?:" would
        // give 0FFh) could make a normal FCB read as an extended one.
        const bool is_letter = letter >= 'A' && letter <= 'Z';
        const int drive = letter - 'A';
        fcb[0] = is_letter ? static_cast<std::uint8_t>(drive + 1) : 0;
        bad_drive = !is_letter || drive_root(drive).empty();
        p += 2;
    }
    // One part (name or extension): "*" fills the rest with "?", characters past the width are
    // dropped.
    auto parse_part = [&](std::uint8_t* out, int width) {
        int filled = 0;
        for (; !ends_name(*p); ++p) {
            if (*p == '*') {
                wildcards = true;
                for (; filled < width; ++filled) out[filled] = '?';
                continue;
            }
            if (*p == '?') wildcards = true;
            if (filled < width) out[filled++] = upper(*p);
        }
    };
    parse_part(fcb + 1, 8);
    if (*p == '.') {
        ++p;
        parse_part(fcb + 9, 3);
    }
    if (rest != nullptr) *rest = reinterpret_cast<const char*>(p);
    if (bad_drive) return 0xFF;
    return wildcards ? 1 : 0;
}
