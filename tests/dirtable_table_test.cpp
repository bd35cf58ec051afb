// The file table: slot access, the sort, and scan, load and update_entry on real trees.

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dirtable_fixture.h"

namespace {

// Builds a record from raw name bytes. At most 11 bytes are copied and no padding is added, so a
// short literal such as "P" leaves ten NULs after it. Tests that compare whole names pass all 11
// characters, blanks included.
file_entry named(const std::string& fcb, std::uint32_t size = 0) {
    file_entry entry{};
    std::memcpy(entry.name, fcb.data(), std::min<std::size_t>(11, fcb.size()));
    entry.size = size;
    return entry;
}

// Returns all 11 bytes, blanks and NULs included, by giving the length explicitly instead of
// looking for a terminator. Expected values must therefore be padded: "FIVE       " and not
// "FIVE".
std::string name_of(const file_entry& entry) {
    return std::string(reinterpret_cast<const char*>(entry.name), 11);
}

// put_entry takes no index and writes to the slot in table_cursor, so the cursor is set first. It
// stays at index afterwards.
void put_at(int index, const file_entry& entry) {
    table_cursor = index;
    put_entry(entry);
}

// Returns a copy that later table changes can't alter. Reading also moves table_cursor to index,
// which matters to a test that checks the cursor or calls put_entry next.
file_entry at(int index) {
    file_entry entry{};
    get_entry(entry, index);
    return entry;
}

// Searches by display text such as "XA.C", not by the padded form. The result points to one static
// buffer that each slot is read into, so the next call overwrites it, even a call that finds
// nothing. Finish with one result, or copy it, before searching again. The search moves
// table_cursor too.
const file_entry* find(const std::string& text) {
    static file_entry found;
    for (int i = 0; i < file_count; ++i) {
        get_entry(found, i);
        if (std::string(fcb_to_name(found.name)) == text) return &found;
    }
    return nullptr;
}

// Drive 0 asks for the default drive. The text comes back without drive letter or leading
// backslash, "SUB" for C:\SUB, unlike the global current_dir.
std::string current_dos_dir() {
    char dir[80] = "";
    dos_get_current_dir(0, dir);
    return dir;
}

TEST(table_access, slots_copy_in_and_out_through_the_cursor) {
    dos_world world;
    put_at(5, named("FIVE       ", 55));
    EXPECT_EQ(table_cursor, 5);
    file_entry entry{};
    get_entry(entry, 5);
    EXPECT_EQ(table_cursor, 5);
    EXPECT_EQ(name_of(entry), "FIVE       ");
    EXPECT_EQ(entry.size, 55u);

    // 1023 is the last slot. The get leaves the cursor there, which is what lets the put below
    // write the changed size back without naming an index.
    get_entry(entry, 1023);
    entry.size = 7;
    put_entry(entry);  // the cursor of the get
    EXPECT_EQ(at(1023).size, 7u);

    get_entry(entry, 1024);  // beyond the block: an empty record, nothing touched
    EXPECT_EQ(name_of(entry), std::string(11, '\0'));
    put_entry(named("NOWHERE    "));
    get_entry(entry, -1);
    EXPECT_EQ(entry.size, 0u);
}

// The arguments are destination, source and count. Each record's size is set from its starting
// index, so a size read back later tells which slot the record came from.
TEST(table_access, move_entries_closes_gaps_and_parks_slots) {
    dos_world world;
    for (int i = 0; i < 200; ++i) put_at(i, named("E" + std::to_string(1000 + i), i));
    // Slots 4 to 199 move down to 3 to 198. The ranges overlap, so the copy must not overwrite
    // records it has still to read: slot 3 must end with size 4 and slot 198 with size 199.
    move_entries(3, 4, 196);  // delete slot 3
    EXPECT_EQ(at(2).size, 2u);
    EXPECT_EQ(at(3).size, 4u);
    EXPECT_EQ(at(198).size, 199u);

    for (int i = 0; i < 128; ++i) put_at(i, named("P", i + 1));
    // Slots 896 to 1023 are the last 128 of the block, so this move ends exactly at its edge. The
    // low slots are then overwritten with size 0 records, and only a true copy from the parked
    // area can bring back sizes 1 to 128.
    move_entries(896, 0, 128);  // park, as the zoom does
    for (int i = 0; i < 128; ++i) put_at(i, named("MEMBER"));
    move_entries(0, 896, 128);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(at(i).size, static_cast<std::uint32_t>(i + 1));

    // 1000 + 25 is 1025, one slot too many. The whole move is dropped instead of being cut short:
    // slot 1000 still holds parked record 104 with size 105, and slot 1023 holds record 127 with
    // size 128.
    move_entries(1000, 0, 25);  // runs past the block: refused
    EXPECT_EQ(at(1000).size, 105u);
    EXPECT_EQ(at(1023).size, 128u);
}

// Name bytes compare as unsigned values: 0x80 ranks above 0x7F, where signed characters would give
// the opposite order. Only the names count, since the equal pair gives 0 although its sizes are 1
// and 2.
TEST(table_access, compare_uses_all_eight_bits_and_swap_exchanges_whole_records) {
    dos_world world;
    struct {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"AB         ", "ABC        ", -1},
        {"ABC        ", "AB         ", 1},
        {"X       C  ", "X       C  ", 0},
        {"X       A  ", "X       C  ", -1},
        {"$X         ", ".          ", -1},
        {"-Y         ", ".          ", -1},
        {"..         ", "1          ", -1},
        {"Z          ",
         "\xC1"
         "          ",
         -1},                                // bit 7 counts
        {"Z          ", "a          ", -1},  // no case folding
        {"SAME      \x80", "SAME      \x7F", 1},
    };
    // Sizes 1 and 2 label the two records. After the swap they must have changed places along with
    // the names, which also proves the exchange for the pair whose names are identical.
    for (const auto& c : cases) {
        put_at(0, named(c.a, 1));
        put_at(1, named(c.b, 2));
        EXPECT_EQ(compare_entries(0, 1), c.result) << c.a << " / " << c.b;
        EXPECT_EQ(compare_entries(1, 0), -c.result) << c.a << " / " << c.b;
        swap_entries(0, 1);
        EXPECT_EQ(name_of(at(0)), c.b);
        EXPECT_EQ(at(0).size, 2u);
        EXPECT_EQ(at(1).size, 1u);
    }
}

// The expected order follows from the byte values: $ is 0x24, - is 0x2D, . is 0x2E, digits start
// at 0x30, and 0xC1 comes last. A blank is 0x20, so a shorter name precedes its extensions: AB,
// then AB.C, then ABC.
TEST(sort_table, orders_by_the_name_bytes) {
    dos_world world;
    const std::vector<std::string> sorted = {
        "$X         ",
        "-Y         ",
        ".          ",
        "..         ",
        "1          ",
        "AB         ",
        "AB      C  ",
        "ABC        ",
        "Z          ",
        "\xC1"
        "          ",
    };
    std::vector<std::string> shuffled = sorted;
    // The fixed seed makes every run shuffle the same way, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        // The size field stores the index before sorting. Looking up shuffled[entry.size]
        // afterwards must give the name now in the slot, which fails if names were moved without
        // the rest of their records.
        for (std::size_t i = 0; i < shuffled.size(); ++i)
            put_at(static_cast<int>(i), named(shuffled[i], static_cast<std::uint32_t>(i)));
        sort_table(static_cast<int>(shuffled.size()));
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const file_entry entry = at(static_cast<int>(i));
            EXPECT_EQ(name_of(entry), sorted[i]);
            // The record moves whole: its size still says where it started.
            EXPECT_EQ(shuffled[entry.size], sorted[i]);
        }
    }
}

TEST(sort_table, sorts_a_full_table_and_leaves_slots_beyond_n_alone) {
    dos_world world;
    std::mt19937 random(11);
    // A multiset keeps duplicates, so comparing it with the sorted result reveals a record that
    // was lost or copied twice, which a check of the order alone would miss.
    std::multiset<std::string> names;
    for (int i = 0; i < MAX_ENTRIES; ++i) {
        std::string name(11, ' ');
        // Gives bytes from 0x20 to 0xFF, since the remainder is at most 0xDF. Half of the possible
        // range therefore has bit 7 set. std::string also compares its characters as unsigned, so
        // is_sorted applies the same order as the table.
        for (char& c : name) c = static_cast<char>(0x20 + random() % 0xE0);
        names.insert(name);
        put_at(i, named(name));
    }
    sort_table(MAX_ENTRIES);
    std::vector<std::string> result;
    for (int i = 0; i < MAX_ENTRIES; ++i) result.push_back(name_of(at(i)));
    EXPECT_TRUE(std::is_sorted(result.begin(), result.end()));
    EXPECT_EQ(std::multiset<std::string>(result.begin(), result.end()), names);

    // Z, A, B is out of order on purpose. Counts 0 and 1 must leave Z first. Count 2 gives A, Z
    // and must leave B in slot 2, although B would come before Z if the third slot took part.
    put_at(0, named("Z"));
    put_at(1, named("A"));
    put_at(2, named("B"));
    sort_table(0);
    sort_table(1);
    EXPECT_EQ(name_of(at(0))[0], 'Z');
    sort_table(2);
    EXPECT_EQ(name_of(at(0))[0], 'A');
    EXPECT_EQ(name_of(at(1))[0], 'Z');
    EXPECT_EQ(name_of(at(2))[0], 'B');
}

// Gives each test a fresh tree on C: and a second one on B:. The sizes 1, 2048 and 2049 sit on
// both sides of a 2 KB granule, and XA.C, XB.C and XBC.C tell a one-character wildcard from a
// longer match.
class load_tree : public ::testing::Test {
   protected:
    dos_world world{true};
    void SetUp() override {
        world.c.write("ROOT.TXT", std::string(3000, 'r'));
        world.c.write("SUB/ABC", "");
        world.c.write("SUB/AB", std::string(1, 'x'));
        world.c.write("SUB/AB.C", std::string(2048, 'x'));
        world.c.write("SUB/XA.C", std::string(2049, 'x'));
        world.c.write("SUB/XB.C", "");
        world.c.write("SUB/XBC.C", "");
        world.c.write("SUB/$DOLLAR", "");
        world.c.write("SUB/-DASH", "");
        world.c.write("SUB/9.DAT", "");
        world.c.write("SUB/readme.txt", "lower");
        world.c.mkdir("SUB/NESTED");
        world.b().write("ONB.TXT", "b");
        world.b().write("BSUB/INNER.C", "b");
    }
};

TEST_F(load_tree, subdirectory_loads_every_entry_sorted_with_its_total) {
    ASSERT_EQ(load_directory("SUB"), 0);
    const std::vector<std::string> expected = {
        "$DOLLAR", "-DASH",  ".",          "..",   "9.DAT", "AB",    "AB.C",
        "ABC",     "NESTED", "README.TXT", "XA.C", "XB.C",  "XBC.C",
    };
    EXPECT_EQ(table_names(), expected);
    EXPECT_STREQ(current_dir, "C:\\SUB");
    EXPECT_STREQ(drive_mask, "C:*.*");
    EXPECT_EQ(current_dos_dir(), "SUB");
    EXPECT_EQ(dir_total_k, 2 + 2 + 4 + 2) << "AB, AB.C, XA.C, README.TXT in 2 KB granules";

    // All checks on this entry come before the next find, which reuses the same buffer.
    const file_entry* nested = find("NESTED");
    ASSERT_NE(nested, nullptr);
    EXPECT_NE(nested->attr & ATTR_DIRECTORY, 0);
    EXPECT_EQ(nested->size, 0u);
    const file_entry* dot = find(".");
    ASSERT_NE(dot, nullptr);
    EXPECT_NE(dot->attr & ATTR_DIRECTORY, 0);
    const file_entry* big = find("XA.C");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size, 2049u);
    EXPECT_EQ(big->tag, TAG_OFF);
    EXPECT_EQ(big->attr & ATTR_DIRECTORY, 0);
}

// A spec splits into drive, directory and mask. The mask keeps the case it was typed in, while the
// directory is shown in upper case. Matching works on name and extension separately: AB* finds AB
// and ABC but not AB.C, whose extension isn't blank.
TEST_F(load_tree, specs_set_drive_directory_and_mask) {
    struct {
        const char* spec;
        const char* dir;
        const char* mask;
        std::vector<std::string> names;
    } cases[] = {
        {"SUB", "C:\\SUB", "C:*.*", {}},
        {"SUB\\", "C:\\SUB", "C:*.*", {}},
        {"sub/", "C:\\SUB", "C:*.*", {}},
        {"SUB\\X?.C", "C:\\SUB", "C:X?.C", {"XA.C", "XB.C"}},
        {"C:\\SUB\\AB*", "C:\\SUB", "C:AB*", {"AB", "ABC"}},
        {"c:sub\\*.c", "C:\\SUB", "C:*.c", {"AB.C", "XA.C", "XB.C", "XBC.C"}},
        {"*.TXT", "C:\\", "C:*.TXT", {"ROOT.TXT"}},  // only a mask: the directory stays
        {"\\", "C:\\", "C:*.*", {"ROOT.TXT", "SUB"}},
        {"B:", "B:\\", "B:*.*", {"BSUB", "ONB.TXT"}},
        {"b:*.TXT", "B:\\", "B:*.TXT", {"ONB.TXT"}},
        {"B:BSUB\\", "B:\\BSUB", "B:*.*", {".", "..", "INNER.C"}},
        {"NOSUCH.X", "C:\\", "C:NOSUCH.X", {}},
        {"SUB\\NOSUCH\\*.*", "C:\\", "C:*.*", {}},  // the change fails silently
    };
    for (const auto& c : cases) {
        // DOS keeps a current directory for each drive, so both are reset along with the default
        // drive and the globals. Otherwise a relative spec such as SUB would start from wherever
        // the previous case ended.
        ASSERT_EQ(dos_select_disk(2), 26);
        ASSERT_EQ(dos_change_dir("C:\\"), 0);
        ASSERT_EQ(dos_change_dir("B:\\"), 0);
        current_drive = 2;
        std::strcpy(current_dir, "C:\\");
        std::strcpy(drive_mask, "C:*.*");
        EXPECT_EQ(load_directory(c.spec), 0) << c.spec;
        EXPECT_STREQ(current_dir, c.dir) << c.spec;
        EXPECT_STREQ(drive_mask, c.mask) << c.spec;
        // Drives count from A as 0: 'C' gives 2 and 'B' gives 1. The global and the DOS default
        // drive must agree after a load.
        EXPECT_EQ(current_drive, c.dir[0] - 'A') << c.spec;
        EXPECT_EQ(dos_current_disk(), current_drive) << c.spec;
        // An empty list means two things. With a * in the mask the names are simply not compared;
        // without one, as for NOSUCH.X, the table really must be empty.
        if (!c.names.empty() || std::strchr(c.mask, '*') == nullptr) {
            EXPECT_EQ(table_names(), c.names) << c.spec;
        }
    }
}

// The first load sets up a state that differs from the root, so that a refused drive can be seen
// to leave the count, the globals, the default drive and the DOS directory as they were.
TEST_F(load_tree, missing_drive_is_refused_and_changes_nothing) {
    ASSERT_EQ(load_directory("SUB"), 0);
    const int count = file_count;
    EXPECT_EQ(load_directory("Q:*.*"), 1);
    EXPECT_EQ(load_directory("a:"), 1);
    EXPECT_EQ(file_count, count);
    EXPECT_EQ(current_drive, 2);
    EXPECT_STREQ(current_dir, "C:\\SUB");
    EXPECT_STREQ(drive_mask, "C:*.*");
    EXPECT_EQ(dos_current_disk(), 2);
    EXPECT_EQ(current_dos_dir(), "SUB");
}

TEST_F(load_tree, parent_leaves_the_directory_just_left_in_find_pattern) {
    world.c.mkdir("SUB/NESTED/DEEP");
    ASSERT_EQ(load_directory("SUB\\NESTED"), 0);
    // Clears what earlier loads may have left, so the name found below must come from this load.
    std::memset(find_pattern, 0, sizeof find_pattern);
    ASSERT_EQ(load_directory(".."), 0);
    EXPECT_STREQ(current_dir, "C:\\SUB");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(find_pattern), 11), "NESTED     ");
    const file_entry* left = find("NESTED");
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(match_name(find_pattern, left->name), 1);

    ASSERT_EQ(load_directory("NESTED\\DEEP"), 0);
    ASSERT_EQ(load_directory("..\\"), 0);  // begins with two dots as well
    EXPECT_EQ(std::string(reinterpret_cast<char*>(find_pattern), 11), "DEEP       ");
    EXPECT_STREQ(current_dir, "C:\\SUB\\NESTED");
    EXPECT_STREQ(drive_mask, "C:*.*");

    // Two levels up from SUB\NESTED is the root. The pattern gets NESTED, the directory the
    // command started in, and not SUB, which was only passed through.
    ASSERT_EQ(load_directory("..\\..\\*.TXT"), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(find_pattern), 11), "NESTED     ");
    EXPECT_STREQ(current_dir, "C:\\");
    EXPECT_STREQ(drive_mask, "C:*.TXT");
    EXPECT_EQ(table_names(), std::vector<std::string>{"ROOT.TXT"});
}

TEST_F(load_tree, masks_longer_than_drive_mask_holds_are_kept_in_their_parsed_form) {
    world.c.write("SUB/AAAAAAAA.TXT", "");
    // The longest typed line: 127 characters.
    const std::string longest = "SUB\\" + std::string(119, 'A') + ".TXT";
    // 73 + 4 is a mask of 77 characters. With "C:" in front and a terminator behind, it takes 80
    // bytes.
    const std::string fits = "SUB\\" + std::string(73, 'A') + ".TXT";  // a mask of 77
    // The * fills the rest of the eight-character name with question marks, so the Zs after it
    // have no effect. T?T stays as the extension and matches both TXT files.
    const std::string wild = "SUB\\*" + std::string(100, 'Z') + ".T?T";
    const std::vector<std::string> only_a = {"AAAAAAAA.TXT"};
    struct {
        const std::string& spec;
        std::string mask;
        std::vector<std::string> names;
    } cases[] = {
        {longest, "C:AAAAAAAA.TXT", only_a},
        {fits, "C:" + fits.substr(4), only_a},  // fits: kept as typed
        {wild, "C:????????.T?T", {"AAAAAAAA.TXT", "README.TXT"}},
    };
    for (const auto& c : cases) {
        // The previous case left SUB current, and these specs are relative to the root.
        ASSERT_EQ(load_directory("C:\\"), 0);
        ASSERT_EQ(load_directory(c.spec.c_str()), 0) << c.spec;
        EXPECT_STREQ(current_dir, "C:\\SUB");
        EXPECT_EQ(std::string(drive_mask), c.mask);
        EXPECT_EQ(table_names(), c.names) << c.spec;
    }
}

// The tag totals start at values other than zero so that the reset is visible. The reload must
// start dir_total_k afresh as well: adding to the old figure would give twice the total.
TEST_F(load_tree, load_resets_totals_and_tags) {
    tagged_k = 99;
    tagged_k1 = 98;
    ASSERT_EQ(load_directory("SUB"), 0);
    EXPECT_EQ(tagged_k, 0);
    EXPECT_EQ(tagged_k1, 0);
    const std::int32_t total = dir_total_k;
    ASSERT_EQ(load_directory(current_dir), 0);  // a reload of the same directory
    EXPECT_EQ(dir_total_k, total);
    EXPECT_STREQ(drive_mask, "C:*.*");
}

// A directory with exactly 1024 files fills the table silently. With one more, the load still
// succeeds and keeps 1024 entries, but prints the warning.
TEST(scan_directory, exactly_the_limit_loads_all_one_more_warns) {
    for (int count : {1024, 1025}) {
        dos_world world;
        for (int i = 0; i < count; ++i) world.c.write("F" + std::to_string(i) + ".DAT", "");
        stdout_capture output;
        ASSERT_EQ(load_directory("*.*"), 0);
        const std::string printed = output.text();
        EXPECT_EQ(file_count, 1024) << count;
        const std::string warning = "\a\nWarning: Too many files in directory (> 1024 files).\n";
        if (count == 1024) {
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_EQ(printed, warning);
        }
        const std::vector<std::string> names = table_names();
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        // The set drops duplicates, so a size of 1024 proves that the slots hold 1024 different
        // files.
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 1024u);
    }
}

TEST(scan_directory, max_and_rejected_masks) {
    dos_world world;
    for (const char* name : {"A1", "A2", "A3", "A4", "A5"}) world.c.write(name, "12345");
    std::int32_t total = 10;
    stdout_capture output;
    EXPECT_EQ(scan_directory("A*", 3, &total), 3);
    EXPECT_EQ(output.text(), "\a\nWarning: Too many files in directory (> 3 files).\n");
    // The scan adds to the caller's total instead of setting it: three 5-byte files at 2 KB each
    // bring 10 to 16. The cursor ends at 3, one past the last slot filled.
    EXPECT_EQ(total, 10 + 3 * 2);
    EXPECT_EQ(table_cursor, 3);

    table_cursor = 9;
    EXPECT_EQ(scan_directory("A*", 5, nullptr), 5);  // no total to add to
    // A rejected mask returns 0 and leaves the cursor at 9, so a caller that sees 0 can't assume
    // that the cursor was moved to the start of the table.
    for (const char* mask : {"", "C:\\X", "Q:*.*"}) {
        table_cursor = 9;
        EXPECT_EQ(scan_directory(mask, 5, &total), 0) << mask;
        EXPECT_EQ(table_cursor, 9) << mask;
    }
    // scan_directory returns its count and leaves file_count to the caller, so the test sets it
    // before table_names relies on it.
    file_count = 5;
    EXPECT_EQ(table_names().size(), 5u);
}

// The size field has 32 bits, so a 5 GiB file shows as 0xFFFFFFFF, which rounds up to 4,194,304
// KB. 600 of them make 2,516,582,400, above the signed limit of 2,147,483,647. The total must stay
// at that limit instead of turning negative.
TEST(scan_directory, the_total_of_huge_files_stops_at_the_largest_count) {
    dos_world world;
    // 600 sparse files past 4 GiB: each counts 4,194,304 KB, together more than 31 bits.
    for (int i = 0; i < 600; ++i) {
        const std::string path = world.c.write("BIG" + std::to_string(i), "");
        if (::truncate(path.c_str(), std::int64_t{5} << 30) != 0) {
            GTEST_SKIP() << "no large sparse files here";
        }
    }
    ASSERT_EQ(load_directory("*.*"), 0);
    ASSERT_EQ(file_count, 600);
    EXPECT_EQ(find("BIG0")->size, 0xFFFFFFFFu);
    EXPECT_EQ(dir_total_k, INT32_MAX);
}

// An existing drive in the mask has no effect here, whereas the missing Q: in the test above makes
// the scan return 0. To list another drive, it must first be made the default, as load_directory
// does.
TEST(scan_directory, a_drive_in_the_mask_is_ignored_the_default_drive_is_scanned) {
    dos_world world(true);
    world.c.write("ONC.TXT", "");
    world.b().write("ONB.TXT", "");
    file_count = scan_directory("B:*.TXT", MAX_ENTRIES, nullptr);
    EXPECT_EQ(table_names(), std::vector<std::string>{"ONC.TXT"});
}

// The scan asks for hidden, system and directory entries as well as plain files. The count of 3
// also shows that the root gets no dot entries once it has files.
TEST(scan_directory, hidden_system_and_directories_are_entries_empty_root_is_none) {
    dos_world world;
    ASSERT_EQ(load_directory("*.*"), 0);
    EXPECT_EQ(file_count, 0) << "an empty root has no . or ..";

    world.c.write(".profile", "hidden by its dot");
    world.c.write("PLAIN.TXT", "x");
    world.c.mkdir("DIR");
    ASSERT_EQ(load_directory("*.*"), 0);
    ASSERT_EQ(file_count, 3);
    int hidden = 0;
    for (int i = 0; i < file_count; ++i) {
        const file_entry entry = at(i);
        if (entry.attr & ATTR_HIDDEN) ++hidden;
        EXPECT_EQ(entry.attr & ATTR_VOLUME, 0);
    }
    EXPECT_EQ(hidden, 1);
    ASSERT_NE(find("DIR"), nullptr);
    EXPECT_NE(find("DIR")->attr & ATTR_DIRECTORY, 0);
}

TEST(scan_directory, stored_attributes_show_in_the_entry) {
    dos_world world;
    const std::string path = world.c.write("SYSFILE.BIN", "x");
    // The attribute value is the text "0x06", stored as four characters without a terminator. 0x02
    // is hidden and 0x04 is system.
    if (::setxattr(path.c_str(), "user.DOSATTRIB", "0x06", 4, 0) != 0) {
        GTEST_SKIP() << "no extended attributes on this file system";
    }
    world.c.write("LOCKED.TXT", "x");
    ::chmod((world.c.path() + "/LOCKED.TXT").c_str(), 0444);
    ASSERT_EQ(load_directory("*.*"), 0);
    ASSERT_NE(find("SYSFILE.BIN"), nullptr);
    // The mask 0x27 also takes in read-only (0x01) and archive (0x20), so the test requires both
    // of them to be clear.
    EXPECT_EQ(find("SYSFILE.BIN")->attr & 0x27, ATTR_HIDDEN | ATTR_SYSTEM);
    ASSERT_NE(find("LOCKED.TXT"), nullptr);
    EXPECT_NE(find("LOCKED.TXT")->attr & ATTR_READ_ONLY, 0);
}

TEST(host_names, long_and_lower_case_names_show_as_stable_reachable_aliases) {
    dos_world world;
    world.c.write("lower.c", "1");
    world.c.write("A Rather Long File Name.text", "22");
    world.c.mkdir("a long directory name");
    world.c.write("a long directory name/inside.c", "333");
    ASSERT_EQ(load_directory("*.*"), 0);
    ASSERT_EQ(file_count, 3);
    EXPECT_NE(find("LOWER.C"), nullptr);
    std::vector<std::string> first = table_names();

    std::string file_alias, dir_alias;
    // The exact alias isn't assumed. Each is found by elimination: the only directory, and the
    // only file that isn't LOWER.C. Bytes below 0x80 keep the names within ASCII.
    for (int i = 0; i < file_count; ++i) {
        const file_entry entry = at(i);
        for (std::uint8_t byte : entry.name) EXPECT_LT(byte, 0x80);
        const std::string text = fcb_to_name(entry.name);
        if (entry.attr & ATTR_DIRECTORY)
            dir_alias = text;
        else if (text != "LOWER.C")
            file_alias = text;
    }
    ASSERT_FALSE(file_alias.empty());
    ASSERT_FALSE(dir_alias.empty());
    EXPECT_NE(file_alias.find('~'), std::string::npos) << file_alias;

    // Other files come and go: the aliases stay.
    world.c.write("A Rather Long File Name.txt", "other");
    world.c.write("zzz.c", "");
    ASSERT_EQ(load_directory("*.*"), 0);
    EXPECT_NE(find(file_alias), nullptr) << file_alias;
    EXPECT_NE(find(dir_alias), nullptr) << dir_alias;

    // Reachable through the alias: sizes match the host file, the directory loads.
    update_entry(file_alias.c_str());
    ASSERT_NE(find(file_alias), nullptr);
    EXPECT_EQ(find(file_alias)->size, 2u);
    char text[32];
    std::snprintf(text, sizeof text, "%s", dir_alias.c_str());
    EXPECT_EQ(is_directory(text), 1);
    ASSERT_EQ(load_directory(dir_alias.c_str()), 0);
    EXPECT_EQ(std::string(current_dir), "C:\\" + dir_alias);
    EXPECT_EQ(table_names(), (std::vector<std::string>{".", "..", "INSIDE.C"}));
}

// Follows one directory through refresh, append, a missing name and a new subdirectory. The steps
// build on each other, because the slot numbers and totals checked later depend on the earlier
// ones.
TEST(update_entry, replaces_or_appends_and_matches_the_scan) {
    dos_world world;
    world.c.write("DIR/X.C", "12345");
    world.c.write("DIR/Y.C", "1");
    ASSERT_EQ(load_directory("DIR"), 0);
    ASSERT_EQ(file_count, 4);
    const file_entry scanned = *find("X.C");

    // Tagged, then refreshed after the file grew: same slot, new size, untagged,
    // and its old sizes out of the tag totals, which Y.C stays in.
    tagged_k = size_k(1, 2);
    tagged_k1 = size_k(1, 1);
    // Tags X.C as a user would. put_entry writes to the slot that at(i) has just selected. Its 5
    // bytes raise the totals from 2 and 1 KB to 4 and 2 KB.
    for (int i = 0; i < file_count; ++i) {
        file_entry entry = at(i);
        if (fcb_to_name(entry.name) == std::string("X.C")) {
            entry.tag = TAG_ON;
            put_entry(entry);
            tagged_k += size_k(entry.size, 2);
            tagged_k1 += size_k(entry.size, 1);
        }
    }
    // The refresh must subtract the size stored when the file was tagged, 2 and 1 KB. Subtracting
    // the new 5000 bytes, 6 and 5 KB, would push both totals below Y.C's share.
    world.c.write("DIR/X.C", std::string(5000, 'x'));
    table_cursor = 2;
    update_entry("X.C");
    // This check must come before the next find, which moves the cursor itself.
    EXPECT_EQ(table_cursor, 2) << "the cursor is put back";
    EXPECT_EQ(file_count, 4);
    const file_entry refreshed = *find("X.C");
    EXPECT_EQ(refreshed.size, 5000u);
    EXPECT_EQ(refreshed.tag, TAG_OFF);
    EXPECT_EQ(tagged_k, size_k(1, 2));
    EXPECT_EQ(tagged_k1, size_k(1, 1));
    EXPECT_EQ(refreshed.attr, scanned.attr);

    world.c.write("DIR/NEW.C", "abc");
    update_entry("C:\\DIR\\NEW.C");
    ASSERT_EQ(file_count, 5);
    // A new name goes to the end, slot 4, and not to its sorted place. The caller has to sort
    // before it relies on the order. A full path in the argument still stores only the file name.
    const file_entry added = at(4);
    EXPECT_EQ(name_of(added), "NEW     C  ");
    EXPECT_EQ(added.size, 3u);
    sort_table(file_count);
    EXPECT_EQ(table_names(), (std::vector<std::string>{".", "..", "NEW.C", "X.C", "Y.C"}));

    update_entry("MISSING.C");
    EXPECT_EQ(file_count, 5);

    // A new directory, as the make-directory command adds it.
    ASSERT_EQ(dos_make_dir("NEWDIR"), 0);
    update_entry("NEWDIR");
    ASSERT_EQ(file_count, 6);
    EXPECT_NE(at(5).attr & ATTR_DIRECTORY, 0);
    EXPECT_EQ(at(5).size, 0u);
    sort_table(file_count);

    // A path as long as a typed line still names its file.
    std::string long_path = "C:\\DIR";
    while (long_path.size() < 115) long_path += "\\..\\DIR";
    // The loop stops at 118 characters: 6 to start with and 16 times 7. Six backslashes bring it
    // to 124 and Y.C to 127, so the path also contains a run of repeated separators.
    long_path += std::string(124 - long_path.size(), '\\') + "Y.C";
    ASSERT_EQ(long_path.size(), 127u);
    world.c.write("DIR/Y.C", "1234567");
    update_entry(long_path.c_str());
    EXPECT_EQ(file_count, 6);
    EXPECT_EQ(find("Y.C")->size, 7u);

    // What update_entry reports equals what the scan reports, field for field.
    std::vector<file_entry> refreshed_all;
    for (const char* name : {"NEW.C", "NEWDIR", "X.C", "Y.C"}) {
        update_entry(name);
        // Stores a copy of the record, since find reuses its buffer on the next pass.
        refreshed_all.push_back(*find(name));
    }
    // The listing's total has followed every refresh and addition.
    const std::int32_t kept_total = dir_total_k;
    // The reload computes the total from nothing: NEW.C 2, X.C 6, Y.C 2 and NEWDIR 0 give 10 KB.
    // The figure kept up to date by update_entry must be the same, or errors would build up
    // between loads.
    ASSERT_EQ(load_directory(current_dir), 0);
    EXPECT_EQ(dir_total_k, kept_total);
    for (const file_entry& entry : refreshed_all) {
        const file_entry* again = find(fcb_to_name(entry.name));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(std::memcmp(again, &entry, 20), 0) << fcb_to_name(entry.name);
    }
}

// A name already in the table is replaced in its own slot and needs no room, so F7 gets its new
// size of 10. EXTRA would need slot 1024, which doesn't exist, so the call leaves the count alone
// and the name is not stored.
TEST(update_entry, a_full_table_still_refreshes_but_takes_no_new_name) {
    dos_world world;
    for (int i = 0; i < MAX_ENTRIES; ++i) world.c.write("F" + std::to_string(i), "");
    ASSERT_EQ(load_directory("*.*"), 0);
    ASSERT_EQ(file_count, MAX_ENTRIES);
    world.c.write("F7", "now longer");
    update_entry("F7");
    EXPECT_EQ(find("F7")->size, 10u);
    world.c.write("EXTRA", "");
    update_entry("EXTRA");
    EXPECT_EQ(file_count, MAX_ENTRIES);
    EXPECT_EQ(find("EXTRA"), nullptr);
}

}  // namespace
