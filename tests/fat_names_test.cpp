// 8.3 names as FAT entries store them: typed names packed as DOS cuts them,
// stored names listed, wildcards matched, and the long-name checksum.
#include <gtest/gtest.h>

#include <cstring>

#include "fat/fat_internal.h"
#include "fat_test_images.h"

namespace {

// Returns the 11 stored bytes, or "refused", which has 7 letters and so cannot be mistaken for a
// stored name.
std::string packed(std::string_view typed, bool wildcards) {
    fat_name name{};
    if (!fat_pack_name(typed, wildcards, name)) return "refused";
    return std::string(name.begin(), name.end());
}

}  // namespace

TEST(fat_names, typed_names_are_packed_as_dos_cuts_them) {
    struct typed {
        const char* text;
        // Whether "*" and "?" are accepted, as a search pattern needs and a file name must not
        // have.
        bool wildcards;
        std::string stored;
    };
    // A star fills the rest of its own part with question marks: "A*.T?T" gives A and seven of
    // them, then "T?T". A lone "*" leaves the extension blank. Letters become capitals, while a
    // byte such as 82h is kept as it is.
    const typed cases[] = {
        {"read.me", false, "READ    ME "},
        {"README", false, "README     "},
        {"LONGNAME123.TEXT", false, "LONGNAMETEX"},  // base cut to 8, extension to 3
        {"TWO.TXT.", false, "TWO     TXT"},          // after a second dot: dropped
        {"A.B.C", false, "A       B  "},
        {"X.", false, "X          "},
        {".", false, ".          "},
        {"..", false, "..         "},
        {"*.*", true, "???????????"},
        {"A*.T?T", true, "A???????T?T"},
        {"*", true, "????????   "},
        {"\xE5XY.Z", false, "\x05XY     Z  "},  // E5h is stored as 05h
        {"caf\x82.txt", false, "CAF\x82    TXT"},
        {"*.TXT", false, "refused"},  // wildcards only where asked for
        {".TXT", false, "refused"},
        {"", false, "refused"},
        {"A B", false, "refused"},
        {"A+B", false, "refused"},
        {"A:B", false, "refused"},
        {"A\x01", false, "refused"},
        {"A|B", false, "refused"},
        {"A[B]", false, "refused"},
    };
    for (const typed& c : cases) EXPECT_EQ(packed(c.text, c.wildcards), c.stored) << c.text;
}

TEST(fat_names, stored_names_list_without_padding_and_match_patterns) {
    EXPECT_EQ(fat_unpack_name(reinterpret_cast<const std::uint8_t*>("READ    ME ")), "READ.ME");
    EXPECT_EQ(fat_unpack_name(reinterpret_cast<const std::uint8_t*>("SUB        ")), "SUB");
    EXPECT_EQ(fat_unpack_name(reinterpret_cast<const std::uint8_t*>("\x05XY     Z  ")), "\xE5XY.Z");
    EXPECT_EQ(fat_unpack_name(reinterpret_cast<const std::uint8_t*>(".          ")), ".");
    fat_name pattern{};
    // Packs to five question marks, three blanks and three question marks. A question mark also
    // matches padding, so DATA fits with four letters and ABCDE without an extension. ABCDEF fails
    // because its sixth letter meets a blank.
    ASSERT_TRUE(fat_pack_name("?????.*", true, pattern));
    EXPECT_TRUE(fat_name_matches(reinterpret_cast<const std::uint8_t*>("DATA    BIN"), pattern));
    EXPECT_TRUE(fat_name_matches(reinterpret_cast<const std::uint8_t*>("ABCDE      "), pattern));
    EXPECT_FALSE(fat_name_matches(reinterpret_cast<const std::uint8_t*>("ABCDEF  TXT"), pattern));
}

TEST(fat_names, the_long_name_checksum_is_the_one_mtools_wrote) {
    // The long-name entry just before LONGFI~1.TXT in the committed floppy.
    const std::vector<std::uint8_t> image = fixture_image("floppy160");
    const std::size_t root = 3 * 512;
    // Starts at the second slot, because a match looks back at the 32 bytes before it.
    for (std::size_t at = root + 32; at < root + 64 * 32; at += 32) {
        if (std::memcmp(&image[at], "LONGFI~1TXT", 11) != 0) continue;
        // Attribute 0Fh marks a long-name entry, and its byte 13 holds the checksum of the short
        // name it belongs to. Without this check a plain entry's byte could be compared by
        // mistake.
        ASSERT_EQ(image[at - 32 + 11], 0x0F);
        EXPECT_EQ(image[at - 32 + 13], fat_long_name_checksum(&image[at]));
        return;
    }
    ADD_FAILURE() << "LONGFI~1.TXT not found";
}

TEST(fat_names, an_entry_stored_with_05h_lists_and_opens_as_e5h) {
    memory_device device(fixture_image("floppy160"));
    const std::size_t root = 3 * 512;
    // Only the first byte changes, so the stored name becomes 05h followed by "EADME", and its
    // data stays the same.
    for (std::size_t at = root; at < root + 64 * 32; at += 32)
        if (std::memcmp(&device.bytes[at], "README  TXT", 11) == 0) device.bytes[at] = 0x05;
    fat_volume volume(device, {}, true);
    // The literal is split after \xE5 because a hex escape takes in every hex digit that follows,
    // here the E, A and D of the name.
    EXPECT_EQ(listed(volume, "*.TXT", 0), (std::vector<std::string>{"\xE5"
                                                                    "EADME.TXT",
                                                                    "LONGFI~1.TXT"}));
    EXPECT_EQ(read_whole(volume,
                         "\xE5"
                         "EADME.TXT"),
              "hello from the image\r\n");
    // The new name must be stored with 05h again. A stored E5h would mark the entry as deleted,
    // and the listing below would come back empty.
    ASSERT_EQ(volume.rename("\xE5"
                            "EADME.TXT",
                            "\xE5"
                            "NEW.TXT"),
              fat_status::ok);
    EXPECT_EQ(listed(volume, "?NEW.TXT", 0), (std::vector<std::string>{"\xE5"
                                                                       "NEW.TXT"}));
    // Now E5h does belong in the first byte, as the deletion mark, and the file must no longer be
    // listed.
    ASSERT_EQ(volume.remove("\xE5"
                            "NEW.TXT"),
              fat_status::ok);
    EXPECT_EQ(listed(volume, "*.TXT", 0), (std::vector<std::string>{"LONGFI~1.TXT"}));
}
