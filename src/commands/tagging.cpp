// Tag states and the running totals of the tagged sizes: T, U, W and A.
#include "commands/commands.h"
#include "console/console.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "state/state.h"

namespace {

// Completes "agging" in the progress lines, by the mode of tag_matching.
constexpr const char* tag_verbs[3] = {"Unt", "T", "Ret"};

}  // namespace

void tag_entry(file_entry& entry, tag_mode mode) {
    if (mode < TM_UNTAG || mode > TM_DROP) return;
    bool changes_state = mode == TM_UNTAG || mode == TM_TAG || mode == TM_FINISH;
    if ((entry.attr & ATTR_DIRECTORY) && changes_state) return;

    std::int32_t k2 = size_k(entry.size, 2);
    std::int32_t k1 = size_k(entry.size, 1);
    bool was_on = entry.tag == TAG_ON;
    if (mode == TM_TAG && !was_on) {
        tagged_k += k2;
        tagged_k1 += k1;
    } else if (mode != TM_TAG && mode != TM_SHOW && was_on) {
        tagged_k -= k2;
        tagged_k1 -= k1;
    }

    if (mode != TM_FINISH && mode != TM_DROP)
        screen_printf("  Tagged files = %6dK (%6dK).", static_cast<int>(shown_k(tagged_k)),
                      static_cast<int>(shown_k(tagged_k1)));

    switch (mode) {
        case TM_UNTAG:
            entry.tag = TAG_OFF;
            break;
        case TM_TAG:
            entry.tag = TAG_ON;
            break;
        case TM_FINISH:
            entry.tag = was_on ? TAG_DONE : TAG_OFF;
            break;
        case TM_DROP:
            entry.tag = TAG_OFF;
            break;
        default:
            return;  // TM_SHOW changes nothing
    }
    put_entry(entry);
}

void tag_matching(const std::uint8_t* pattern, match_mode mode) {
    const tag_mode entry_mode = mode == match_mode::untag ? TM_UNTAG : TM_TAG;
    file_entry entry{};
    for (int i = 0; i < file_count && i < MAX_ENTRIES; ++i) {
        get_entry(entry, i);
        if (check_abort()) return;
        bool selected = (mode == match_mode::retag && entry.tag == TAG_DONE) ||
                        (match_name(pattern, entry.name) && !(entry.attr & ATTR_DIRECTORY));
        if (!selected) continue;
        const char* name = reinterpret_cast<const char*>(entry.name);
        screen_printf("\n%sagging --> %c: %-8.8s.%3.3s   ", tag_verbs[static_cast<int>(mode)],
                      drive_mask[0], name, name + 8);
        tag_entry(entry, entry_mode);
    }
    screen_newline();
}

void wildcard_tag() {
    screen_printf("  Tag what? ");
    char line[LINE_SIZE];
    if (prompt_line(line)) return;
    match_mode mode = match_mode::tag;
    const char* text = line;
    if (*text == '!') {
        mode = match_mode::untag;
        ++text;
    }
    // An unusable pattern leaves a blank name field, which matches no entry.
    std::uint8_t fcb[FCB_SIZE + 1] = {};
    parse_fcb(fcb, text);
    tag_matching(fcb_name(fcb), mode);
}

void retag() {
    // A pattern that begins with a zero byte matches no name: only the
    // entries a mass command has handled are selected.
    constexpr std::uint8_t nothing[11] = {};
    tag_matching(nothing, match_mode::retag);
}
