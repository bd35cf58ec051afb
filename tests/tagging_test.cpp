// Tag states and the two running totals: every mode of tag_entry, and the
// retag walk over entries a mass command has handled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "browser/browser.h"
#include "commands/commands.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "state/state.h"
#include "support/mapped_drives.h"

namespace {

// A file table of its own in a fresh DOS world on a temporary drive C.
struct tag_world {
    // Declared as a member so that the drive exists before the constructor body allocates and
    // outlasts the destructor body, which still calls dos_free.
    mapped_drives drives{"C", layer_start::whole};
    tag_world() {
        unsigned largest = 0;
        file_table_segment = dos_allocate(0x801, largest);
        EXPECT_GT(file_table_segment, 0);
        std::strcpy(drive_mask, "C:*.*");
        // The count and both totals are globals shared by all tests in the process, so each world
        // starts them from zero.
        file_count = 0;
        tagged_k = 0;
        tagged_k1 = 0;
    }
    ~tag_world() {
        if (file_table_segment > 0) dos_free(file_table_segment);
        // Clears the segment so that nothing later takes the freed table for a live one.
        file_table_segment = 0;
        file_count = 0;
    }
    // Appends an entry named name (FCB form, 11 characters).
    void add(const char* name, std::uint32_t size, std::uint8_t tag = TAG_OFF,
             std::uint8_t attr = ATTR_ARCHIVE) {
        file_entry entry{};
        // Copies exactly 11 characters without a terminator, so name must be padded with blanks to
        // 8 plus 3.
        std::memcpy(entry.name, name, 11);
        entry.size = size;
        entry.tag = tag;
        entry.attr = attr;
        // put_entry takes no index, so the cursor must name the new slot first; the post-increment
        // puts the first entry in slot 0. The totals are not touched, even for an entry added as
        // TAG_ON.
        table_cursor = file_count++;
        put_entry(entry);
    }
    // Returns a copy read back from the table; changing it leaves the table as it is, so the tests
    // use it to see what was really stored.
    static file_entry at(int index) {
        file_entry entry{};
        get_entry(entry, index);
        return entry;
    }
};

// Each total rounds the size up to its own unit, and both are kept in kilobytes. 2049 bytes take
// two 2 K units, so 4, but three 1 K units, so 3; 100000 bytes take 49 units of 2 K and 98 of 1 K,
// so 98 in both.
TEST(tag_entry, totals_count_two_and_one_kilobyte_units) {
    struct size_case {
        std::uint32_t size;
        std::int32_t k2;
        std::int32_t k1;
    };
    const size_case cases[] = {
        {0, 0, 0},    {1, 2, 1},    {1024, 2, 1},     {1025, 2, 2},
        {2048, 2, 2}, {2049, 4, 3}, {100000, 98, 98},
    };
    for (const size_case& c : cases) {
        tag_world world;
        world.add("FILE    DAT", c.size);
        file_entry entry = tag_world::at(0);
        tag_entry(entry, TM_TAG);
        EXPECT_EQ(tagged_k, c.k2) << c.size;
        EXPECT_EQ(tagged_k1, c.k1) << c.size;
        EXPECT_EQ(tag_world::at(0).tag, TAG_ON);
        // Untagging must take off exactly what tagging added, so both totals come back to 0.
        tag_entry(entry, TM_UNTAG);
        EXPECT_EQ(tagged_k, 0) << c.size;
        EXPECT_EQ(tagged_k1, 0) << c.size;
    }
}

// Just the entries in TAG_ON count in the totals, so a total moves when an entry enters or leaves
// that state. Leaving TAG_DONE for TAG_OFF changes nothing, while going back to TAG_ON adds the
// size again.
TEST(tag_entry, every_mode_from_every_state) {
    struct mode_case {
        tag_mode mode;
        std::uint8_t before;
        std::uint8_t after;
        std::int32_t k2_change;  // of a 1-byte file: 2 K and 1 K
    };
    const mode_case cases[] = {
        {TM_UNTAG, TAG_OFF, TAG_OFF, 0},   {TM_UNTAG, TAG_ON, TAG_OFF, -2},
        {TM_UNTAG, TAG_DONE, TAG_OFF, 0},  // no longer counted: totals untouched
        {TM_TAG, TAG_OFF, TAG_ON, 2},      {TM_TAG, TAG_ON, TAG_ON, 0},
        {TM_TAG, TAG_DONE, TAG_ON, 2},     {TM_FINISH, TAG_OFF, TAG_OFF, 0},
        {TM_FINISH, TAG_ON, TAG_DONE, -2}, {TM_FINISH, TAG_DONE, TAG_OFF, 0},
        {TM_SHOW, TAG_OFF, TAG_OFF, 0},    {TM_SHOW, TAG_ON, TAG_ON, 0},
        {TM_SHOW, TAG_DONE, TAG_DONE, 0},  {TM_DROP, TAG_OFF, TAG_OFF, 0},
        {TM_DROP, TAG_ON, TAG_OFF, -2},    {TM_DROP, TAG_DONE, TAG_OFF, 0},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " from " << int(c.before));
        tag_world world;
        world.add("ONE     TXT", 1, c.before);
        // Starting above zero shows both a wrong subtraction and a reset. Untagging a tagged
        // 1-byte file must leave 8 and 4.
        tagged_k = 10;  // totals of other entries
        tagged_k1 = 5;
        file_entry entry = tag_world::at(0);
        tag_entry(entry, c.mode);
        EXPECT_EQ(tag_world::at(0).tag, c.after);
        EXPECT_EQ(tagged_k, 10 + c.k2_change);
        EXPECT_EQ(tagged_k1, 5 + c.k2_change / 2);
    }
}

TEST(tag_entry, directories_are_never_tagged) {
    for (tag_mode mode : {TM_UNTAG, TM_TAG, TM_FINISH}) {
        tag_world world;
        world.add("SUB        ", 0, TAG_OFF, ATTR_DIRECTORY);
        world.add("OTHER   TXT", 1);
        file_entry entry = tag_world::at(0);
        // With the copy marked as tagged, a mode that trusted it would write the tag back or
        // subtract a size that was never added.
        entry.tag = TAG_ON;  // a changed copy must not reach the table
        tag_entry(entry, mode);
        EXPECT_EQ(tag_world::at(0).tag, TAG_OFF) << mode;
        EXPECT_EQ(tagged_k, 0) << mode;
    }
}

// Follows a mass command from start to end: tag all, untag one by hand, finish the others, then
// retag. The finished entries must come back and the one untagged by hand must not.
TEST(tag_matching, retag_restores_what_a_mass_command_handled) {
    tag_world world;
    world.add("A       TXT", 1);
    world.add("B       TXT", 2049);
    world.add("C       DAT", 5000);
    world.add("D       DAT", 10);
    world.add("SUB        ", 0, TAG_OFF, ATTR_DIRECTORY);

    // One question mark for each of the 11 name positions matches any entry; the FCB form has no
    // dot.
    const std::uint8_t all[11] = {'?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?'};
    tag_matching(all, match_mode::tag);
    // Sizes 1, 2049, 5000 and 10 in table order: 5000 bytes take three 2 K units, so 6, and five 1
    // K units, so 5. The sums are 14 and 10.
    EXPECT_EQ(tagged_k, 2 + 4 + 6 + 2);
    EXPECT_EQ(tagged_k1, 1 + 3 + 5 + 1);
    EXPECT_EQ(tag_world::at(4).tag, TAG_OFF);  // the directory matched but is passed over

    // Takes 2 K off, leaving 12 for the three files finished below.
    file_entry d = tag_world::at(3);
    tag_entry(d, TM_UNTAG);
    for (int i = 0; i < 3; ++i) {  // what a mass copy does after each file
        file_entry entry = tag_world::at(i);
        tag_entry(entry, TM_FINISH);
    }
    // Finishing subtracts each file's share, 2, 4 and 6, while TAG_DONE remembers that it had been
    // tagged.
    EXPECT_EQ(tagged_k, 0);
    EXPECT_EQ(tag_world::at(0).tag, TAG_DONE);

    retag();
    // The three finished files are counted again, 2 + 4 + 6 and 1 + 3 + 5; D stays out.
    EXPECT_EQ(tagged_k, 12);
    EXPECT_EQ(tagged_k1, 9);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tag_world::at(i).tag, TAG_ON) << i;
    EXPECT_EQ(tag_world::at(3).tag, TAG_OFF);  // untagged by hand: not a retag
}

TEST(tag_matching, pattern_selects_by_name_and_untag_mode_clears) {
    tag_world world;
    world.add("A       TXT", 1);
    world.add("B       DAT", 1);
    world.add("C       TXT", 1);
    // The first eight positions accept any name and the last three must be TXT, which leaves out
    // B.
    const std::uint8_t txt[11] = {'?', '?', '?', '?', '?', '?', '?', '?', 'T', 'X', 'T'};
    tag_matching(txt, match_mode::tag);
    EXPECT_EQ(tag_world::at(0).tag, TAG_ON);
    EXPECT_EQ(tag_world::at(1).tag, TAG_OFF);
    EXPECT_EQ(tag_world::at(2).tag, TAG_ON);
    // Two 1-byte files, each rounded up to a 2 K unit.
    EXPECT_EQ(tagged_k, 4);
    // The same pattern in untag mode must reach the same two entries, so both totals return to 0.
    tag_matching(txt, match_mode::untag);
    EXPECT_EQ(tag_world::at(0).tag, TAG_OFF);
    EXPECT_EQ(tag_world::at(2).tag, TAG_OFF);
    EXPECT_EQ(tagged_k, 0);
    EXPECT_EQ(tagged_k1, 0);
}

}  // namespace
