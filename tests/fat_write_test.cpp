// Writing FAT volumes in memory: files, directories, names and attributes
// written and read back, space kept right, every FAT copy alike, and the
// writes issued in an order that a stop at any point leaves sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fat/fat.h"
#include "fat_test_images.h"

namespace {

// A fixed time makes the stamps predictable. The seconds are even because a DOS time counts in
// steps of two: 30 is stored as 15 and loses nothing.
fat_stamp test_clock() {
    return {dos_time(10, 20, 30), dos_date(2024, 5, 6)};
}

// Test data that differs from sector to sector. The i * 31 term alone repeats every 256 bytes, so
// swapped sectors would look alike; i / 251 shifts the pattern by one every 251 bytes. With seed
// 1, byte 0 is 7 and byte 512 is 9.
std::string pattern_bytes(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
    return bytes;
}

// Boot sector fields the checks below need.
struct layout {
    // The place of the boot sector in bytes from the start of the image. root_start and data_start
    // below count sectors from there, and fat_sectors is the size of one FAT copy.
    std::uint64_t base;
    std::uint32_t sector_size, reserved, fats, fat_sectors, root_start, root_sectors, data_start,
        per_cluster;
};

// Reads the fields straight from the bytes, independently of fat_volume, so the checks don't lean
// on the code under test. The caller must pass an image with a boot sector at base, since nothing
// is checked here.
layout layout_of(const std::vector<std::uint8_t>& image, std::uint64_t base) {
    const std::uint8_t* b = image.data() + base;
    layout l{};
    l.base = base;
    // Fields are stored low byte first: 0x00 0x02 is 512.
    l.sector_size = b[11] | (b[12] << 8);
    l.per_cluster = b[13];
    l.reserved = b[14] | (b[15] << 8);
    l.fats = b[16];
    const std::uint32_t roots = b[17] | (b[18] << 8);
    l.fat_sectors = b[22] | (b[23] << 8);
    // FAT32 leaves the 16-bit size at zero and keeps a 32-bit one at byte 36.
    if (l.fat_sectors == 0) l.fat_sectors = b[36] | (b[37] << 8) | (b[38] << 16) | (b[39] << 24);
    l.root_start = l.reserved + l.fats * l.fat_sectors;
    // Rounded up to whole sectors: the 64 root entries of floppy160 take 2048 bytes, so (2048 +
    // 511) / 512 = 4. FAT32 has no fixed root, so this is 0 there and the data starts right after
    // the FATs.
    l.root_sectors = (roots * 32 + l.sector_size - 1) / l.sector_size;
    l.data_start = l.root_start + l.root_sectors;
    return l;
}

// Compares each further copy with the first, byte for byte. Callers flush the volume before they
// come here. With a single FAT there is nothing to compare and the check passes.
void expect_fat_copies_alike(const std::vector<std::uint8_t>& image, const layout& l) {
    const std::size_t bytes = std::size_t{l.fat_sectors} * l.sector_size;
    const auto first = image.begin() + static_cast<std::ptrdiff_t>(
                                           l.base + std::uint64_t{l.reserved} * l.sector_size);
    for (std::uint32_t copy = 1; copy < l.fats; ++copy)
        EXPECT_TRUE(std::equal(first, first + static_cast<std::ptrdiff_t>(bytes),
                               first + static_cast<std::ptrdiff_t>(copy * bytes)))
            << "FAT copy " << copy << " differs";
}

// The fixed root's raw entries (FAT12/16).
std::vector<std::array<std::uint8_t, 32>> root_entries(const std::vector<std::uint8_t>& image,
                                                       const layout& l) {
    // Unused and deleted entries are kept too, so an index in this list is the slot number on the
    // disk, and lists taken before and after a change can be compared by index.
    std::vector<std::array<std::uint8_t, 32>> entries;
    const std::uint64_t start = l.base + std::uint64_t{l.root_start} * l.sector_size;
    for (std::uint64_t at = start; at < start + std::uint64_t{l.root_sectors} * l.sector_size;
         at += 32) {
        std::array<std::uint8_t, 32> e{};
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), 32, e.begin());
        entries.push_back(e);
    }
    return entries;
}

// The checksum that ties a long name to its 8.3 entry, over the 11 stored name bytes, padding
// included. Each step rotates the sum right by one bit and adds the next byte modulo 256: after
// "A" it is 0x41, which rotates to 0xA0, and adding "B" (0x42) gives 0xE2.
std::uint8_t checksum_of(const std::uint8_t* name) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// Live long-name entries of the fixed root that no 8.3 entry right after them owns.
int orphaned_long_names(const std::vector<std::uint8_t>& image, const layout& l) {
    const auto entries = root_entries(image, l);
    int orphans = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        // Skips unused slots (first byte 0), deleted ones (0xE5) and entries that are not part of
        // a long name, which have attributes other than 0x0F.
        if (e[0] == 0 || e[0] == 0xE5 || (e[11] & 0x3F) != 0x0F) continue;
        std::size_t owner = i;
        // A long name can fill several entries in a row, so the owner is the first entry after the
        // run that is not a live long-name one.
        while (owner < entries.size() && (entries[owner][11] & 0x3F) == 0x0F &&
               entries[owner][0] != 0xE5)
            ++owner;
        // Orphaned when the run reaches the end of the root, when a deleted or unused slot follows
        // it, or when the 8.3 name there has another checksum than byte 13 records. Each piece is
        // judged by itself, so a lost name of two pieces counts twice.
        if (owner == entries.size() || entries[owner][0] == 0xE5 || entries[owner][0] == 0 ||
            checksum_of(entries[owner].data()) != e[13])
            ++orphans;
    }
    return orphans;
}

// A writable volume on a fresh copy of floppy160 for each test. The order of the members matters:
// they are built from top to bottom, and both volume and l need the device first. The empty
// location stands for the start of the image, as a floppy has no partitions.
struct floppy_fixture : ::testing::Test {
    memory_device device{fixture_image("floppy160")};
    fat_volume volume{device, {}, true};
    layout l = layout_of(device.bytes, 0);
    // The mount is checked here because a failed ASSERT in SetUp keeps the test body from running,
    // which one in a constructor cannot do.
    void SetUp() override {
        ASSERT_TRUE(volume.ok()) << volume.problem();
        volume.set_clock(test_clock);
    }
};

}  // namespace

TEST_F(floppy_fixture, new_files_read_back_with_their_stamp_attributes_and_space) {
    const std::uint32_t free_before = volume.free_space().free_clusters;
    struct new_file {
        const char* path;
        std::size_t size;
        std::uint32_t chunk;
    };
    // The sizes sit on and around the 512-byte cluster, and the chunks make writes start and end
    // inside sectors: ODD.BIN takes 65 writes of up to 77 bytes, and the second write to low.txt
    // adds 23 bytes at offset 1000. EMPTY.TXT is never written at all.
    const new_file files[] = {
        {"EMPTY.TXT", 0, 1},           {"ONE.BIN", 1, 1},
        {"SECTOR.BIN", 512, 512},      {"ODD.BIN", 5000, 77},
        {"SUB\\BIG.BIN", 40000, 4096}, {"sub\\deep\\low.txt", 1023, 1000},
    };
    std::uint32_t clusters = 0;
    for (const new_file& f : files) {
        SCOPED_TRACE(f.path);
        const std::string bytes = pattern_bytes(f.size, static_cast<int>(f.size));
        fat_file file;
        ASSERT_EQ(volume.create(f.path, 0, file), fat_status::ok);
        for (std::size_t at = 0; at < bytes.size(); at += f.chunk) {
            // The last piece is what remains: for BIG.BIN, nine writes of 4096 bytes and then one
            // of 3136.
            const auto part =
                static_cast<std::uint32_t>(std::min<std::size_t>(f.chunk, bytes.size() - at));
            std::uint32_t done = 0;
            ASSERT_EQ(volume.write(file, reinterpret_cast<const std::uint8_t*>(bytes.data() + at),
                                   part, done),
                      fat_status::ok);
            ASSERT_EQ(done, part);
        }
        ASSERT_EQ(volume.close(file), fat_status::ok);
        // Whole clusters, rounded up: 5000 bytes take 10, 512 take 1 and an empty file takes none.
        clusters += static_cast<std::uint32_t>((f.size + 511) / 512);
        EXPECT_EQ(read_whole(volume, f.path), bytes);
        fat_entry entry;
        ASSERT_EQ(volume.stat(f.path, entry), fat_status::ok);
        EXPECT_EQ(entry.size, f.size);
        EXPECT_EQ(entry.stamp.date, test_clock().date);
        EXPECT_EQ(entry.stamp.time, test_clock().time);
        // create was given no attributes, so the archive bit can only come from a write, and
        // EMPTY.TXT stays at 0.
        EXPECT_EQ(entry.attributes, f.size > 0 ? FAT_ARCHIVE : 0)
            << "written files get the archive bit";
    }
    // The six files take 0 + 1 + 1 + 10 + 79 + 2 = 93 clusters. This adds up only because SUB and
    // DEEP have room for the new entries in the clusters they already own.
    EXPECT_EQ(volume.free_space().free_clusters, free_before - clusters);
    ASSERT_EQ(volume.flush(), fat_status::ok);
    EXPECT_GE(device.flushes, 1);
    expect_fat_copies_alike(device.bytes, l);
    // A second mount of the same bytes sees the same.
    fat_volume again(device, {}, false);
    // The second argument repeats the seed used above, which was the size of the file.
    EXPECT_EQ(read_whole(again, "SUB\\BIG.BIN"), pattern_bytes(40000, 40000));
    EXPECT_EQ(again.free_space().free_clusters, free_before - clusters);
    // The files that came with the image must have survived the new ones.
    for (const image_file& old : image_files())
        EXPECT_EQ(read_whole(again, old.path), old.bytes) << old.path;
}

TEST_F(floppy_fixture, create_truncates_and_write_sets_size_and_fills_gaps_with_zeros) {
    const std::uint32_t free_before = volume.free_space().free_clusters;
    fat_file file;
    ASSERT_EQ(volume.create("DATA.BIN", FAT_HIDDEN, file), fat_status::ok)
        << "an existing file is cut";
    // 3000 bytes fill five clusters and part of a sixth. They are free as soon as create returns,
    // before the file is closed.
    EXPECT_EQ(volume.free_space().free_clusters, free_before + 6) << "its 3000 bytes freed";
    std::uint32_t done = 0;
    ASSERT_EQ(volume.write(file, reinterpret_cast<const std::uint8_t*>("abc"), 3, done),
              fat_status::ok);
    // The caller may move the position freely; the size changes only with the next write.
    file.position = 2000;  // past the end: the gap reads as zeros
    ASSERT_EQ(volume.write(file, reinterpret_cast<const std::uint8_t*>("xyz"), 3, done),
              fat_status::ok);
    // Set after the last write and before the close, which must not replace it with the time of
    // test_clock.
    ASSERT_EQ(volume.set_file_time(file, {dos_time(1, 2, 4), dos_date(1990, 3, 4)}),
              fat_status::ok);
    ASSERT_EQ(volume.close(file), fat_status::ok);
    // 3 + 1997 + 3 = 2003 bytes, which take four clusters.
    std::string expected = "abc" + std::string(1997, '\0') + "xyz";
    EXPECT_EQ(read_whole(volume, "DATA.BIN"), expected);
    fat_entry entry;
    ASSERT_EQ(volume.stat("DATA.BIN", entry), fat_status::ok);
    // FAT_HIDDEN was given to create, and the write added the archive bit.
    EXPECT_EQ(entry.attributes, FAT_HIDDEN | FAT_ARCHIVE);
    EXPECT_EQ(entry.stamp.date, dos_date(1990, 3, 4)) << "a set time is kept at close";
    EXPECT_EQ(entry.stamp.time, dos_time(1, 2, 4));

    // A write of nothing makes the position the size: shorter, then longer.
    ASSERT_EQ(volume.open("DATA.BIN", fat_open_mode::read_write, file), fat_status::ok);
    file.position = 600;
    ASSERT_EQ(volume.write(file, nullptr, 0, done), fat_status::ok);
    // 600 bytes need two clusters, so of the six that DATA.BIN had at first, four are free.
    EXPECT_EQ(volume.free_space().free_clusters, free_before + 4);
    file.position = 1100;
    ASSERT_EQ(volume.write(file, nullptr, 0, done), fat_status::ok);
    ASSERT_EQ(volume.close(file), fat_status::ok);
    // Cut at 600 and then grown to 1100: the 500 bytes added must read as zeros.
    expected = expected.substr(0, 600) + std::string(500, '\0');
    EXPECT_EQ(read_whole(volume, "DATA.BIN"), expected);
    ASSERT_EQ(volume.open("DATA.BIN", fat_open_mode::read_write, file), fat_status::ok);
    // A file just opened stands at position 0, so this write of nothing cuts it to nothing and
    // gives back its last clusters.
    ASSERT_EQ(volume.write(file, nullptr, 0, done), fat_status::ok);  // position 0: empty
    ASSERT_EQ(volume.close(file), fat_status::ok);
    EXPECT_EQ(read_whole(volume, "DATA.BIN"), "");
    EXPECT_EQ(volume.free_space().free_clusters, free_before + 6);
    ASSERT_EQ(volume.flush(), fat_status::ok);
    expect_fat_copies_alike(device.bytes, l);

    // Opened for reading only: no write; read-only files: no writing open, no create.
    ASSERT_EQ(volume.open("README.TXT", fat_open_mode::read, file), fat_status::ok);
    // The volume is writable here, so the refusal comes from how the file was opened and is
    // access_denied, not write_protected.
    EXPECT_EQ(volume.write(file, reinterpret_cast<const std::uint8_t*>("x"), 1, done),
              fat_status::access_denied);
    volume.close(file);
    // HIDDEN.SYS has attributes 0x27, which include the read-only bit.
    EXPECT_EQ(volume.open("HIDDEN.SYS", fat_open_mode::write, file), fat_status::access_denied);
    EXPECT_EQ(volume.create("HIDDEN.SYS", 0, file), fat_status::access_denied);
    EXPECT_EQ(volume.create("SUB", 0, file), fat_status::access_denied);
    EXPECT_EQ(volume.open("SUB", fat_open_mode::read, file), fat_status::access_denied);
    // A name with a forbidden character and a missing directory give the same status.
    EXPECT_EQ(volume.create("BAD|NAME.TXT", 0, file), fat_status::path_not_found);
    EXPECT_EQ(volume.create("NOWHERE\\NEW.TXT", 0, file), fat_status::path_not_found);
}

TEST_F(floppy_fixture, delete_and_rename_leave_no_long_name_orphaned) {
    const std::uint32_t free_before = volume.free_space().free_clusters;
    // The image as mtools wrote it must count zero, which also shows that the checksum here agrees
    // with the one mtools stored.
    EXPECT_EQ(orphaned_long_names(device.bytes, l), 0);
    ASSERT_EQ(volume.rename("LONGFI~1.TXT", "SHORT.TXT"), fat_status::ok);
    EXPECT_EQ(orphaned_long_names(device.bytes, l), 0)
        << "the old long name goes with the old name";
    EXPECT_EQ(read_whole(volume, "SHORT.TXT"), "long\n");
    fat_entry entry;
    EXPECT_EQ(volume.stat("LONGFI~1.TXT", entry), fat_status::file_not_found);

    // A long-named file again (as mtools left it), then deleted.
    memory_device fresh(fixture_image("floppy160"));
    // A second volume on its own image, because the rename above has already dropped the long name
    // on the first.
    fat_volume other(fresh, {}, true);
    ASSERT_EQ(other.remove("LONGFI~1.TXT"), fat_status::ok);
    EXPECT_EQ(orphaned_long_names(fresh.bytes, l), 0);
    // The five bytes of the file held one cluster. free_before may be used here because both
    // volumes began from the same image.
    EXPECT_EQ(other.free_space().free_clusters, free_before + 1);
    EXPECT_EQ(other.stat("LONGFI~1.TXT", entry), fat_status::file_not_found);
    // Deleted entries are reused: the next new file takes the first of them.
    const auto before = root_entries(fresh.bytes, l);
    // The lowest slot that is deleted or was never used, found before the new file is made.
    const auto first_free = std::find_if(before.begin(), before.end(),
                                         [](const auto& e) { return e[0] == 0xE5 || e[0] == 0; });
    ASSERT_EQ(put_file(other, "REUSE.TXT", "r"), fat_status::ok);
    const auto after = root_entries(fresh.bytes, l);
    // On the disk the name is 11 bytes without a dot, the base padded to eight with spaces.
    EXPECT_EQ(std::memcmp(after[static_cast<std::size_t>(first_free - before.begin())].data(),
                          "REUSE   TXT", 11),
              0);

    EXPECT_EQ(other.remove("HIDDEN.SYS"), fat_status::access_denied) << "read-only";
    EXPECT_EQ(other.remove("SUB"), fat_status::access_denied) << "a directory";
    EXPECT_EQ(other.remove("NONE.TXT"), fat_status::file_not_found);
}

TEST_F(floppy_fixture, rename_moves_files_and_directories_between_directories) {
    ASSERT_EQ(volume.rename("README.TXT", "SUB\\DEEP\\READ.ME"), fat_status::ok);
    EXPECT_EQ(read_whole(volume, "SUB\\DEEP\\READ.ME"), "hello from the image\r\n");
    fat_entry entry;
    EXPECT_EQ(volume.stat("README.TXT", entry), fat_status::file_not_found);
    ASSERT_EQ(volume.stat("SUB\\DEEP\\READ.ME", entry), fat_status::ok);
    // test_clock gives 2024, so a rename that stamped the entry anew would be seen.
    EXPECT_EQ(entry.stamp.date, dos_date(1994, 6, 15)) << "a rename keeps the stamp";

    // A directory moved up: its ".." follows.
    ASSERT_EQ(volume.rename("SUB\\DEEP", "DEEPER"), fat_status::ok);
    EXPECT_EQ(read_whole(volume, "DEEPER\\LAST.TXT"), "last");
    // DATA.BIN is in the root, so this path works only if the ".." of the moved directory now
    // leads to the root and no longer to SUB.
    EXPECT_EQ(read_whole(volume, "DEEPER\\..\\DATA.BIN"), data_bin());
    EXPECT_EQ(listed(volume, "SUB\\*.*", FAT_DIRECTORY),
              (std::vector<std::string>{".", "..", "INNER.TXT"}));
    // Back below SUB under a new name, so ".." has to change once more, this time from the root to
    // a directory with its own cluster.
    ASSERT_EQ(volume.rename("DEEPER", "SUB\\DEEP2"), fat_status::ok);
    EXPECT_EQ(read_whole(volume, "SUB\\DEEP2\\..\\INNER.TXT"), "inner\r\n");

    struct refused {
        const char* from;
        const char* to;
        fat_status status;
    };
    // Moving a directory below itself would cut it off from the root, so it is refused at any
    // depth: SUB\INSIDE is directly below, SUB\DEEP2\SUB one level further. An existing target is
    // never overwritten.
    const refused cases[] = {
        {"SUB", "SUB\\DEEP2\\SUB", fat_status::access_denied},  // into itself
        {"SUB", "SUB\\INSIDE", fat_status::access_denied},
        {"DATA.BIN", "SUB\\INNER.TXT", fat_status::access_denied},  // the new name exists
        {"NONE.TXT", "X.TXT", fat_status::file_not_found},
        {"DATA.BIN", "NOWHERE\\X.TXT", fat_status::path_not_found},
        {"DATA.BIN", "BAD*.TXT", fat_status::path_not_found},
    };
    for (const refused& c : cases)
        EXPECT_EQ(volume.rename(c.from, c.to), c.status) << c.from << " " << c.to;
    // The new name exists, but it is the file's own in another case, so this is no clash.
    EXPECT_EQ(volume.rename("DATA.BIN", "data.bin"), fat_status::ok) << "its own name";
    ASSERT_EQ(volume.flush(), fat_status::ok);
    expect_fat_copies_alike(device.bytes, l);
}

TEST_F(floppy_fixture, directories_are_made_grown_and_removed) {
    const std::uint32_t free_before = volume.free_space().free_clusters;
    ASSERT_EQ(volume.make_dir("NEW"), fat_status::ok);
    EXPECT_EQ(listed(volume, "NEW\\*.*", FAT_DIRECTORY), (std::vector<std::string>{".", ".."}));
    fat_entry entry;
    ASSERT_EQ(volume.stat("NEW", entry), fat_status::ok);
    EXPECT_EQ(entry.attributes, FAT_DIRECTORY);
    EXPECT_EQ(entry.stamp.date, test_clock().date);
    // 40 files need five clusters of entries in a directory of one-sector clusters.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(put_file(volume, "NEW\\F" + std::to_string(i) + ".TXT", std::to_string(i)),
                  fat_status::ok)
            << i;
    EXPECT_EQ(listed(volume, "NEW\\F*.TXT", 0).size(), 40u);
    EXPECT_EQ(read_whole(volume, "NEW\\F39.TXT"), "39");
    // With "." and ".." the directory holds 42 entries of 32 bytes. A 512-byte cluster takes 16 of
    // them, so three are needed. Each file has one or two bytes and takes one cluster.
    EXPECT_EQ(volume.free_space().free_clusters, free_before - 3 - 40)
        << "three clusters of entries, 40 of data";

    EXPECT_EQ(volume.make_dir("NEW"), fat_status::access_denied);
    EXPECT_EQ(volume.make_dir("DATA.BIN"), fat_status::access_denied);
    EXPECT_EQ(volume.make_dir("NOWHERE\\NEW"), fat_status::path_not_found);
    EXPECT_EQ(volume.remove_dir("NEW"), fat_status::access_denied) << "not empty";
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(volume.remove("NEW\\F" + std::to_string(i) + ".TXT"), fat_status::ok);
    EXPECT_EQ(volume.remove_dir("NEW"), fat_status::ok);
    // The clusters that the directory grew by come back with it, not just its first one.
    EXPECT_EQ(volume.free_space().free_clusters, free_before);
    // A file is no directory to remove, and the answer is path_not_found, the same as for a
    // missing name; remove on a directory answers access_denied instead.
    EXPECT_EQ(volume.remove_dir("DATA.BIN"), fat_status::path_not_found);
    EXPECT_EQ(volume.remove_dir("\\"), fat_status::access_denied);
    EXPECT_EQ(volume.remove_dir("NONE"), fat_status::path_not_found);

    // The fixed root holds 64 entries and no more.
    fat_status status = fat_status::ok;
    // Counts the directories that fit before the first refusal.
    int made = 0;
    while ((status = volume.make_dir("D" + std::to_string(made))) == fat_status::ok) ++made;
    // access_denied tells a full root from a full disk: each directory takes one cluster, and the
    // volume has far more free clusters than the root has slots.
    EXPECT_EQ(status, fat_status::access_denied);
    // Not 64, because the label, the files of the image and the long name already hold some of the
    // slots.
    EXPECT_GT(made, 50);
    ASSERT_EQ(volume.flush(), fat_status::ok);
    expect_fat_copies_alike(device.bytes, l);
}

TEST_F(floppy_fixture, attributes_are_set_and_read) {
    int attributes = 0;
    // The given attributes replace the old ones: DATA.BIN had the archive bit, and it must be gone
    // in the check below.
    ASSERT_EQ(volume.set_attributes("DATA.BIN", FAT_READ_ONLY | FAT_HIDDEN), fat_status::ok);
    ASSERT_EQ(volume.get_attributes("DATA.BIN", attributes), fat_status::ok);
    EXPECT_EQ(attributes, FAT_READ_ONLY | FAT_HIDDEN);
    ASSERT_EQ(volume.set_attributes("SUB", FAT_HIDDEN), fat_status::ok);
    ASSERT_EQ(volume.get_attributes("SUB", attributes), fat_status::ok);
    EXPECT_EQ(attributes, FAT_DIRECTORY | FAT_HIDDEN) << "a directory stays one";
    // Neither the directory bit nor the volume bit can be given to a file, since either would turn
    // its entry into something else.
    EXPECT_EQ(volume.set_attributes("DATA.BIN", FAT_DIRECTORY), fat_status::access_denied);
    EXPECT_EQ(volume.set_attributes("DATA.BIN", FAT_VOLUME), fat_status::access_denied);
    EXPECT_EQ(volume.set_attributes("NONE", 0), fat_status::file_not_found);
    // A search with no attributes leaves out hidden files, so DATA.BIN is no longer listed.
    EXPECT_EQ(listed(volume, "*.*", 0), (std::vector<std::string>{"README.TXT", "LONGFI~1.TXT"}));
    // The root has no directory entry to read attributes from, yet it must answer as a directory.
    ASSERT_EQ(volume.get_attributes("\\", attributes), fat_status::ok);
    EXPECT_EQ(attributes, FAT_DIRECTORY);
}

TEST_F(floppy_fixture, a_full_volume_takes_what_fits_and_says_so) {
    const fat_space space = volume.free_space();
    // Two clusters more than there is room for. With 300 free that is 302 * 512 = 154624 bytes, of
    // which 153600 fit.
    const std::string bytes = pattern_bytes((space.free_clusters + 2) * 512, 3);
    fat_file file;
    ASSERT_EQ(volume.create("FULL.BIN", 0, file), fat_status::ok);
    std::uint32_t done = 0;
    EXPECT_EQ(volume.write(file, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           static_cast<std::uint32_t>(bytes.size()), done),
              fat_status::disk_full);
    // A write that runs out of space keeps what fitted and tells the caller how much that was, so
    // done must be right even though the status is an error.
    EXPECT_EQ(done, space.free_clusters * 512);
    ASSERT_EQ(volume.close(file), fat_status::ok);
    EXPECT_EQ(volume.free_space().free_clusters, 0u);
    // The part that was written is a sound file after the close.
    EXPECT_EQ(read_whole(volume, "FULL.BIN"), bytes.substr(0, done));
    EXPECT_EQ(volume.make_dir("NODIR"), fat_status::disk_full);
    ASSERT_EQ(volume.remove("FULL.BIN"), fat_status::ok);
    // Nothing may be lost on the way: the refused make_dir must not have kept a cluster either.
    EXPECT_EQ(volume.free_space().free_clusters, space.free_clusters);
    ASSERT_EQ(volume.flush(), fat_status::ok);
    expect_fat_copies_alike(device.bytes, l);
}

TEST(fat_write, fat32_keeps_its_free_count_hint_right_or_unknown) {
    memory_device device(fixture_image("disk"));
    fat_location where;
    ASSERT_EQ(fat_find_volume(device, 5, where), "");
    const layout l = layout_of(device.bytes, where.offset);
    // Byte 48 of a FAT32 boot sector holds the sector number of FSInfo, counted from the start of
    // the partition. Only its low byte is read, which is enough for a number below 256.
    const std::uint64_t fsinfo =
        where.offset + std::uint64_t{device.bytes[where.offset + 48]} * l.sector_size;
    // Reads the free count, at byte 488 of FSInfo, from the image each time it is called, so it
    // shows what is on the device at that moment and not what the volume has in memory.
    auto hint = [&] {
        const std::uint8_t* p = device.bytes.data() + fsinfo + 488;
        return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                          (static_cast<std::uint32_t>(p[3]) << 24));
    };
    fat_volume volume(device, where, true);
    ASSERT_TRUE(volume.ok());
    EXPECT_EQ(volume.kind(), fat_kind::fat32);
    const std::uint32_t free_before = volume.free_space().free_clusters;
    EXPECT_EQ(hint(), free_before);
    ASSERT_EQ(put_file(volume, "SUB\\NEW.BIN", pattern_bytes(2000, 1)), fat_status::ok);
    // If the program stopped now, a stale number would mislead the next mount; 0xFFFFFFFF makes it
    // count for itself.
    EXPECT_EQ(hint(), 0xFFFFFFFFu) << "unknown while the command runs";
    ASSERT_EQ(volume.flush(), fat_status::ok);
    // 2000 bytes took four clusters, and the flush writes the known count again.
    EXPECT_EQ(hint(), free_before - 4);
    ASSERT_EQ(volume.make_dir("D"), fat_status::ok);
    ASSERT_EQ(volume.remove("DATA.BIN"), fat_status::ok);
    ASSERT_EQ(volume.flush(), fat_status::ok);
    // Less four for NEW.BIN and one for the directory D, plus six from the 3000 bytes of DATA.BIN:
    // one more than at the start.
    EXPECT_EQ(hint(), free_before - 4 - 1 + 6);
    // A mount that cannot trust the hint counts the same.
    std::vector<std::uint8_t> copy = device.bytes;
    // Done in a copy, so that the hint of the first device stays as it is for the comparison.
    copy[fsinfo] = 0;  // no FSInfo signature
    memory_device counted(copy);
    fat_volume recount(counted, where, false);
    EXPECT_EQ(recount.free_space().free_clusters, hint());
    expect_fat_copies_alike(device.bytes, l);
    EXPECT_EQ(read_whole(recount, "SUB\\NEW.BIN"), pattern_bytes(2000, 1));
}

// A stop after any write: rebuilding the image from the first k writes, every
// file copied before is whole, and no entry points at a chain that is not
// yet (or no longer) on the disk.
TEST(fat_write, a_stop_after_any_write_leaves_the_volume_sound) {
    // Kept unchanged, because each round below starts again from it.
    const std::vector<std::uint8_t> original = fixture_image("floppy160");
    memory_device device(original);
    // Switched on before the mount, so that the record misses no write.
    device.keep_writes = true;
    const std::vector<std::string> copies = {pattern_bytes(1500, 1), pattern_bytes(700, 2),
                                             pattern_bytes(5000, 3)};
    // Taken right after put_file and without a flush: a copy has to be complete on the device once
    // its file is closed.
    std::vector<std::size_t> done_after;  // writes issued when each copy was closed
    {
        fat_volume volume(device, {}, true);
        for (std::size_t i = 0; i < copies.size(); ++i) {
            ASSERT_EQ(put_file(volume, "SUB\\COPY" + std::to_string(i) + ".BIN", copies[i]),
                      fat_status::ok);
            done_after.push_back(device.writes.size());
        }
        // A removal and a move between directories follow the copies, so that stops among their
        // writes are tried too.
        ASSERT_EQ(volume.remove("DATA.BIN"), fat_status::ok);
        ASSERT_EQ(volume.rename("SUB\\COPY0.BIN", "MOVED.BIN"), fat_status::ok);
        ASSERT_EQ(volume.flush(), fat_status::ok);
    }
    // Runs from 0, the untouched image, up to and including the full record.
    for (std::size_t k = 0; k <= device.writes.size(); ++k) {
        SCOPED_TRACE("after " + std::to_string(k) + " writes");
        memory_device stopped(original);
        // Replays the first k writes in the order they were issued. Each is applied whole, so the
        // stops tried here lie between writes and not inside one.
        for (std::size_t i = 0; i < k; ++i)
            std::copy(device.writes[i].bytes.begin(), device.writes[i].bytes.end(),
                      stopped.bytes.begin() + static_cast<std::ptrdiff_t>(device.writes[i].offset));
        // Mounted for reading only, so the check cannot repair or change what it looks at.
        fat_volume volume(stopped, {}, false);
        ASSERT_TRUE(volume.ok());
        // Every file listed anywhere has a whole chain as long as its size.
        for (const char* dir : {"", "SUB\\"}) {
            fat_search search;
            fat_entry entry;
            // 0x16 lets hidden files, system files and directories into the list, so HIDDEN.SYS is
            // checked too. Directories are then passed over, because open refuses them.
            for (fat_status s = volume.find_first(std::string(dir) + "*.*", 0x16, search, entry);
                 s == fat_status::ok; s = volume.find_next(search, entry)) {
                if ((entry.attributes & FAT_DIRECTORY) != 0) continue;
                fat_file file;
                ASSERT_EQ(volume.open(std::string(dir) + entry.name, fat_open_mode::read, file),
                          fat_status::ok);
                // The flag is looked at straight after the open, before any data is read.
                EXPECT_FALSE(file.damaged) << dir << entry.name;
                volume.close(file);
            }
        }
        for (std::size_t i = 0; i < copies.size(); ++i) {
            // Before its close a copy may be missing or incomplete, and nothing is promised about
            // it yet.
            if (k < done_after[i]) continue;
            fat_status status = fat_status::ok;
            // This form of read_whole hands the status back instead of failing the test, as a
            // missing name can be right here.
            std::string got = read_whole(volume, "SUB\\COPY" + std::to_string(i) + ".BIN", status);
            if (status != fat_status::ok)
                got = read_whole(volume, "MOVED.BIN", status);  // COPY0 moved
            // At such a stop neither name is there. For the other copies, which are never moved, a
            // missing file leaves got empty and fails the comparison.
            if (status == fat_status::file_not_found && i == 0)
                continue;  // between the two halves of the move
            EXPECT_EQ(got, copies[i]) << "copy " << i;
        }
    }
}

TEST_F(floppy_fixture, a_file_in_pieces_reads_and_writes_whole_in_one_call) {
    // A gap of three clusters before the free space: the new file takes it, then goes on after.
    ASSERT_EQ(put_file(volume, "GAP.BIN", pattern_bytes(1536, 1)), fat_status::ok);
    ASSERT_EQ(put_file(volume, "AFTER.BIN", pattern_bytes(700, 2)), fat_status::ok);
    ASSERT_EQ(volume.remove("GAP.BIN"), fat_status::ok);
    memory_device fresh(device.bytes);
    fat_volume again(fresh, {}, true);  // allocation starts from the first free cluster
    // 6000 bytes need 12 clusters, more than the three of the hole, so the chain has to go on
    // beyond AFTER.BIN.
    const std::string bytes = pattern_bytes(6000, 3);
    ASSERT_EQ(put_file(again, "PIECES.BIN", bytes), fat_status::ok);
    fat_file file;
    ASSERT_EQ(again.open("PIECES.BIN", fat_open_mode::read_write, file), fat_status::ok);
    // Larger than the file, so the read also has to stop at the end of the file and still answer
    // ok, with done at 6000.
    std::string got(8000, '\0');
    std::uint32_t done = 0;
    ASSERT_EQ(again.read(file, reinterpret_cast<std::uint8_t*>(got.data()), 8000, done),
              fat_status::ok);
    EXPECT_EQ(got.substr(0, done), bytes);
    // Over the middle, across the break between the pieces, in one write.
    const std::string patch = pattern_bytes(3000, 4);
    // The read left the position at the end. Bytes 1000 to 3999 cross the end of the third cluster
    // at 1536, and both ends lie inside a sector, so the bytes beside them have to be kept.
    file.position = 1000;
    ASSERT_EQ(again.write(file, reinterpret_cast<const std::uint8_t*>(patch.data()), 3000, done),
              fat_status::ok);
    ASSERT_EQ(again.close(file), fat_status::ok);
    // The patch lies wholly inside the file, so the size stays 6000.
    EXPECT_EQ(read_whole(again, "PIECES.BIN"), bytes.substr(0, 1000) + patch + bytes.substr(4000));
    // AFTER.BIN lies between the pieces, where a run of sectors taken too long would write over
    // it.
    EXPECT_EQ(read_whole(again, "AFTER.BIN"), pattern_bytes(700, 2));
}
