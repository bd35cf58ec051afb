// The FCB name form, the "?" match and the path helpers, on names and on real trees.

#include <cstring>
#include <string>

#include "dirtable_fixture.h"

namespace {

// The name field is 11 bytes with no NUL behind it, so the length has to be given.
std::string name_field(const std::uint8_t* fcb) {
    return std::string(reinterpret_cast<const char*>(fcb), 11);
}

const std::uint8_t* bytes(const char* text) {
    return reinterpret_cast<const std::uint8_t*>(text);
}

// The text comes without drive letter or leading backslash, as in "DIR". Drive 0 means the current
// drive and 2 means B, whereas dos_current_disk and current_drive count A as 0.
std::string current_dos_dir(int drive) {
    char dir[80] = "";
    dos_get_current_dir(drive, dir);
    return dir;
}

// The first eight bytes are the name and the last three the extension, and the dot is added only
// when an extension is written. "A B     C D" gives "AB" from the name and "CD" from the
// extension, so "AB.CD".
TEST(fcb_to_name, writes_name_dot_extension_without_blanks_and_bit_7) {
    // Literals with high bytes are split after the escape, because a hex escape takes every hex
    // digit that follows: "\xC2C" would be read as one escape. C1h is "A" (41h) with bit 7 set.
    struct {
        const char* fcb;
        const char* text;
    } cases[] = {
        {"READ    ME ", "READ.ME"},
        {"NOEXT      ", "NOEXT"},
        {"COMMAND COM", "COMMAND.COM"},
        {"A B     C D", "AB.CD"},  // blanks anywhere are left out
        {"\xC1\xC2"
         "C     TXT",
         "ABC.TXT"},                 // bit 7 (highlight) cleared
        {"NAME     X ", "NAME"},     // extension that starts with a blank is not written
        {"NAME    \xA0X ", "NAME"},  // a blank with bit 7 set is still a blank
        {".          ", "."},
        {"..         ", ".."},
        {"12345678123", "12345678.123"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(fcb_to_name(bytes(c.fcb)), c.text) << c.fcb;
    }
}

// Only the entry's byte has bit 7 cleared before the comparison. A pattern byte C1h therefore
// meets 41h and fails, even when the entry holds C1h as well.
TEST(match_name, question_marks_match_anything_other_bytes_match_with_bit_7_cleared) {
    const char* all = "???????????";
    struct {
        const char* pattern;
        const char* name;
        int match;
    } cases[] = {
        {all, "READ    ME ", 1},
        {all, ".          ", 1},
        {all, "..         ", 1},
        {"READ    ME ", "READ    ME ", 1},
        {"READ    ME ", "READ    MD ", 0},
        {"READ    ME ", "READ    ME?", 0},  // a "?" in the entry is no wildcard
        {"R???????ME ", "RX      ME ", 1},
        {"R???????ME ", "RX      MEX", 0},
        {"???????????",
         "\xC1\xC2"
         "C     TXT",
         1},
        {"ABC     TXT",
         "\xC1\xC2"
         "C     TXT",
         1},  // entry bit 7 ignored
        {"\xC1"
         "BC     TXT",
         "\xC1"
         "BC     TXT",
         0},  // pattern bit 7 never matches
    };
    for (const auto& c : cases) {
        EXPECT_EQ(match_name(bytes(c.pattern), bytes(c.name)), c.match)
            << "'" << c.pattern << "' / '" << c.name << "'";
    }
    // Compared byte by byte, two zero fields would be equal, so the leading 0 of the pattern has
    // to be refused on its own.
    const std::uint8_t unset[11] = {};
    EXPECT_EQ(match_name(unset, unset), 0) << "a pattern beginning with 0 matches nothing";
}

TEST(path_text, separators_wildcards_and_base_name) {
    struct {
        const char* text;
        int last_separator;
        int wildcard;  // -1 or the place in "?*"
        const char* base;
    } cases[] = {
        {"A:\\DIR\\X.C", 6, -1, "X.C"},
        {"X.C", -1, -1, "X.C"},
        {"", -1, -1, ""},
        {"A:", 1, -1, ""},
        {"B:X?.C", 1, 0, "X?.C"},
        {"DIR/", 3, -1, ""},
        {"a/b\\*.c", 3, 1, "*.c"},
        {"SUB\\X*?", 3, 1, "X*?"},
    };
    for (const auto& c : cases) {
        // The two helpers take their arguments in opposite order and return different things: this
        // one the place in the text, the next one the place in the wildcard set.
        EXPECT_EQ(last_index_of_any(PATH_SEPARATORS, c.text), c.last_separator) << c.text;
        // The first wildcard in the text decides, not the first in the set: "SUB\X*?" gives 1 for
        // the "*", although the "?" behind it has place 0.
        EXPECT_EQ(contains_any(c.text, WILDCARDS), c.wildcard) << c.text;
        EXPECT_STREQ(base_name(c.text), c.base) << c.text;
        char copy[32];
        std::strcpy(copy, c.text);
        // The result points into the caller's text and is no copy. For "A:\DIR\X.C", 10 characters
        // with a base of 3, it is copy + 7.
        EXPECT_EQ(base_name(copy), copy + std::strlen(copy) - std::strlen(c.base)) << c.text;
    }
}

// A colon counts as a separator, so "B:" gets no backslash and stays relative to that drive's
// directory. An empty directory gets none either, as "\X.C" would mean the root.
TEST(join_path, adds_one_backslash_unless_the_text_ends_in_a_separator) {
    struct {
        const char* dir;
        const char* name;
        const char* joined;
    } cases[] = {
        {"", "X.C", "X.C"},
        {"DIR", "X.C", "DIR\\X.C"},
        {"DIR\\", "X.C", "DIR\\X.C"},
        {"DIR/", "X.C", "DIR/X.C"},
        {"B:", "X.C", "B:X.C"},
        {"DIR", "", "DIR\\"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        char bounded[64];
        std::strcpy(bounded, c.dir);
        EXPECT_STREQ(join_path(bounded, sizeof bounded, c.name), c.joined);
    }
}

TEST(join_path, bounded_form_never_writes_past_the_buffer) {
    // The buffer is larger than the size passed on, so a write past the limit lands on the "Z" at
    // index 8 and can be seen.
    char buffer[12] = "DIR";
    buffer[8] = 'Z';
    join_path(buffer, 8, "LONGNAME.C");
    // Size 8 leaves seven characters and the NUL: "DIR", the backslash and "LON".
    EXPECT_STREQ(buffer, "DIR\\LON");
    EXPECT_EQ(buffer[8], 'Z');

    // Seven letters and the NUL already fill the array, so the text must come back unchanged.
    char full[8] = "ABCDEFG";  // no room for the backslash
    join_path(full, sizeof full, "X");
    EXPECT_STREQ(full, "ABCDEFG");
}

// The first text is compared as it stands, so callers must pass it in upper case. A path that ends
// in a separator has an empty last component, which equals only an empty text.
TEST(same_name, compares_with_the_last_component_upper_cased) {
    struct {
        const char* text;
        const char* path;
        int same;
    } cases[] =
        {
            {"X.C", "A:\\DIR\\x.c", 1}, {"X.C", "X.C", 1},   {"X.C", "dir/X.C", 1},
            {"X.C", "B:x.C", 1},        {"X.C", "X.CC", 0},  {"X.C", "X.", 0},
            {"x.c", "X.C", 0},  // only the path side is folded
            {"", "DIR\\", 1},           {"X.C", "X.C\\", 0},
        };
    for (const auto& c : cases) {
        EXPECT_EQ(same_name(c.text, c.path), c.same) << c.text << " / " << c.path;
    }
}

TEST(parse_fcb, fills_the_name_field_as_dos_parses_it) {
    // The parse depends on which drives are mapped, as the "Q:FOO" case shows, so the DOS world
    // must exist first.
    dos_world world;
    struct {
        const char* text;
        int result;
        const char* name;
    } cases[] = {
        {"*.*", 0, "???????????"},      {"", 1, "           "},
        {"A:\\X.C", 1, "           "},  // a drive then a separator: blank name
        {"DIR\\X.C", 0, "DIR        "}, {"read.me", 0, "READ    ME "},
        {"X*.C", 0, "X???????C  "},     {"X?.C", 0, "X?      C  "},
        {"c:foo", 0, "FOO        "},    {"Q:FOO", 1, nullptr},  // a drive that is not mapped
    };
    for (const auto& c : cases) {
        std::uint8_t fcb[40];
        // A filler other than 0 shows which bytes the parse clears and which it leaves alone.
        std::memset(fcb, 0xAA, sizeof fcb);
        // The first byte selects the layout and is read before anything is cleared: 0 is a plain
        // FCB, FFh an extended one, so it must be set by the caller.
        fcb[0] = 0;
        EXPECT_EQ(parse_fcb(fcb, c.text), c.result) << c.text;
        // With an unmapped drive only the result and the cleared bytes are checked, not the name.
        if (c.name != nullptr) {
            EXPECT_EQ(name_field(fcb + 1), c.name) << c.text;
        }
        // The 11 name bytes end at index 11; the rest is cleared up to and including the spare
        // byte at FCB_SIZE.
        for (int i = 12; i <= FCB_SIZE; ++i) EXPECT_EQ(fcb[i], 0) << c.text << " byte " << i;
        EXPECT_EQ(fcb[FCB_SIZE + 1], 0xAA) << "cleared past the spare byte: " << c.text;
    }
}

TEST(parse_fcb, extended_fcb_gets_the_name_seven_bytes_in_and_a_cleared_header) {
    dos_world world(true);
    // One byte for the cleared spare and one more as a guard that must keep its filler.
    std::uint8_t fcb[EXTENDED_FCB_SIZE + 2];
    std::memset(fcb, 0xAA, sizeof fcb);
    fcb[0] = 0xFF;
    ASSERT_EQ(parse_fcb(fcb, "B:X?Z.TXT"), 0);
    EXPECT_EQ(fcb[0], 0xFF);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(fcb[i], 0) << "header byte " << i;
    // The extended header is seven bytes, FFh and six zeros, which puts the drive at index 7 and
    // the name at 8.
    EXPECT_EQ(fcb[7], 2) << "drive byte: 1 = A";
    EXPECT_EQ(name_field(fcb + 8), "X?Z     TXT");
    EXPECT_EQ(fcb_name(fcb), fcb + 8);
    EXPECT_EQ(fcb[EXTENDED_FCB_SIZE], 0);
    EXPECT_EQ(fcb[EXTENDED_FCB_SIZE + 1], 0xAA);
}

// Both drives are mapped, and each test starts from a fresh tree: C holds DIR with SUB and X.C,
// and FOO.C in its root; B holds BSUB and OTHER side by side.
class path_tree : public ::testing::Test {
   protected:
    dos_world world{true};
    void SetUp() override {
        world.c.mkdir("DIR/SUB");
        world.c.write("FOO.C", "x");
        world.c.write("DIR/X.C", "x");
        world.b().mkdir("BSUB");
        world.b().mkdir("OTHER");
    }
    // Makes DIR (of C) the directory being browsed.
    void browse_dir() {
        // DOS's current directory and the program's current_dir text describe the same place and
        // have to change together.
        ASSERT_EQ(dos_change_dir("\\DIR"), 0);
        std::strcpy(current_dir, "C:\\DIR");
    }
};

// The root forms are recognised before a trailing separator is removed. Otherwise "\" would shrink
// to an empty text, which is no directory, and "Q:\" would lose its root.
TEST_F(path_tree, is_directory_tries_the_special_forms_first_then_asks_dos) {
    struct {
        const char* path;
        int result;
        const char* after;  // the caller's text afterwards
    } cases[] = {
        {"", 0, ""},
        {"A:", 1, "A:"},      // no DOS question: A is not even mapped
        {"Q:\\", 1, "Q:\\"},  // any character, colon, separator
        {"\\", 1, "\\"},
        {"/", 1, "/"},
        {".", 1, "."},
        {"..", 1, ".."},
        {"DIR", 1, "DIR"},
        {"DIR\\", 1, "DIR"},
        {"dir/", 1, "dir"},
        {"C:\\DIR\\SUB", 1, "C:\\DIR\\SUB"},
        {"DIR\\SUB\\\\", 0, "DIR\\SUB\\"},  // only one separator is removed
        {"FOO.C", 0, "FOO.C"},
        {"FOO.C\\", 0, "FOO.C"},
        {"DIR\\X.C", 0, "DIR\\X.C"},
        {"DIR\\..\\FOO.C", 0, "DIR\\..\\FOO.C"},
        {"MISSING", 0, "MISSING"},
        {"MISSING\\", 0, "MISSING"},
        {"1:", 0, "1:"},                        // not a letter: DOS is asked
        {"DIR\\SUB\\..\\", 1, "DIR\\SUB\\.."},  // the separator goes, then DOS finds ".."
    };
    for (const auto& c : cases) {
        // The function edits its argument in place, so it needs a writable copy, never the
        // literal.
        char text[32];
        std::strcpy(text, c.path);
        EXPECT_EQ(is_directory(text), c.result) << c.path;
        EXPECT_STREQ(text, c.after) << c.path;
    }
}

// A text that names a directory as a whole is kept; otherwise its last component is cut off and
// the rest is judged. "DIR\X.C" becomes "DIR" with result 1. The cut stays even when the result is
// 0, as "MISSING\X.C" shows, so a caller that needs the full text must keep its own copy.
TEST_F(path_tree, split_dir_keeps_the_directory_part) {
    struct {
        const char* path;
        int result;
        const char* after;
    } cases[] = {
        {"DIR\\X?.C", 1, "DIR"},
        {"*.C", 0, ""},
        {"DIR", 1, "DIR"},
        {"DIR\\", 1, "DIR"},
        {"FOO.C", 0, ""},
        {"DIR\\X.C", 1, "DIR"},
        {"C:\\FOO.C", 1, "C:\\"},
        {"C:FOO.C", 1, "C:"},
        {"MISSING\\X.C", 0, "MISSING"},
        {"DIR\\SUB", 1, "DIR\\SUB"},
        {"dir/sub/*.*", 1, "dir/sub"},
        {"..", 1, ".."},
    };
    for (const auto& c : cases) {
        char text[32];
        std::strcpy(text, c.path);
        EXPECT_EQ(split_dir(text), c.result) << c.path;
        EXPECT_STREQ(text, c.after) << c.path;
    }
}

TEST_F(path_tree, full_dir_path_resolves_and_leaves_drives_and_directories_as_they_were) {
    browse_dir();
    // Sets B's own directory without making B the current drive. It lets the cases tell "B:",
    // which gives the root, from "B:.", which gives OTHER.
    ASSERT_EQ(dos_change_dir("B:\\OTHER"), 0);
    struct {
        const char* path;
        const char* result;
    } cases[] = {
        {"", "C:\\DIR"},
        {".", "C:\\DIR"},
        {"X.C", "C:\\DIR"},
        {"..", "C:\\"},
        {"SUB", "C:\\DIR\\SUB"},
        {"sub\\*.*", "C:\\DIR\\SUB"},
        {"\\DIR\\SUB\\", "C:\\DIR\\SUB"},
        {"c:sub", "C:\\DIR\\SUB"},
        {"C:\\", "C:\\"},
        {"NOPE\\X.C", "C:\\DIR"},  // a failed change names the directory that stayed
        {"B:", "B:\\"},            // another drive without a directory: its root
        {"B:X.C", "B:\\"},
        {"b:\\bsub\\x.c", "B:\\BSUB"},
        {"B:.", "B:\\OTHER"},
        {"B:..\\BSUB", "B:\\BSUB"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(full_dir_path(c.path), c.result) << c.path;
        // Checked after each case, because a drive or directory left changed would also shift the
        // starting point of the relative paths that follow.
        EXPECT_EQ(dos_current_disk(), current_drive) << c.path;
        EXPECT_EQ(current_dos_dir(0), "DIR") << c.path;
        EXPECT_EQ(current_dos_dir(2), "OTHER") << "B's own directory after " << c.path;
    }
}

// Only the directory part has to match: "..\DIR\NEW.C" gives 1 although no such file exists.
TEST_F(path_tree, is_current_dir_compares_without_case_and_obeys_the_zoom_rule) {
    browse_dir();
    struct {
        const char* path;
        int result;
    } cases[] = {
        {"X.C", 1},   {"c:\\dir\\y.c", 1},   {".", 1}, {"", 1}, {"\\", 0}, {"SUB\\X", 0}, {"..", 0},
        {"B:X.C", 0}, {"..\\DIR\\NEW.C", 1},
    };
    for (const auto& c : cases) {
        zoom_state = ZOOM_NONE;
        EXPECT_EQ(is_current_dir(c.path), c.result) << c.path;
        EXPECT_EQ(zoom_state, 0);
        zoom_state = ZOOM_OPEN;
        EXPECT_EQ(is_current_dir(c.path), 0) << "zoomed: " << c.path;
        // While zoomed the answer is 0 even for the browsed directory, but a match is remembered
        // by moving the state from 1 to 2; other paths leave it at 1.
        EXPECT_EQ(zoom_state, c.result == 1 ? 2 : 1) << "zoomed: " << c.path;
        zoom_state = ZOOM_WROTE_BROWSED;
        EXPECT_EQ(is_current_dir(c.path), 0) << "zoomed, reload due: " << c.path;
        EXPECT_EQ(zoom_state, 2) << "a reload once due stays due: " << c.path;
        EXPECT_EQ(current_dos_dir(0), "DIR");
    }
    // The state is a global and the loop leaves it at 2, so it is put back for whatever runs next.
    zoom_state = ZOOM_NONE;
}

TEST_F(path_tree, long_texts_stay_in_their_buffers) {
    browse_dir();
    ASSERT_EQ(dos_change_dir("B:\\OTHER"), 0);
    // 127 characters, the most a typed line holds.
    std::string back_here = "..\\DIR";
    while (back_here.size() < 120) back_here += "\\SUB\\..";
    // The loop adds 7 characters at a time to the first 6 and stops at 125, so no "N" is added
    // here: 125 + 1 + 0 + 1 = 127.
    back_here += "\\" + std::string(125 - back_here.size(), 'N') + "*";
    std::string far_side = "B:";
    while (far_side.size() < 120) far_side += "BSUB\\..\\";
    // 2 + 15 * 8 = 122, so five "X" complete the 127. The path starts from OTHER, which has no
    // BSUB, so the change fails and the expected result is the directory that stayed.
    far_side += std::string(127 - far_side.size(), 'X');
    const std::string slashes(127, '\\');
    struct {
        const std::string& path;
        const char* full;
        int current;
    } cases[] = {
        {back_here, "C:\\DIR", 1},
        {far_side, "B:\\OTHER", 0},
        {slashes, "C:\\", 0},  // the layer reads a run of separators as one: the root
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.path.size(), 127u);
        EXPECT_STREQ(full_dir_path(c.path.c_str()), c.full) << c.path;
        EXPECT_EQ(is_current_dir(c.path.c_str()), c.current) << c.path;
        // Exactly 127 characters and the NUL, so split_dir has no spare room and may only shorten
        // the text.
        char text[128];
        std::snprintf(text, sizeof text, "%s", c.path.c_str());
        split_dir(text);
        EXPECT_LE(std::strlen(text), 127u);
        EXPECT_EQ(dos_current_disk(), current_drive) << c.path;
        EXPECT_EQ(current_dos_dir(0), "DIR") << c.path;
        EXPECT_EQ(current_dos_dir(2), "OTHER") << c.path;
    }
}

}  // namespace
