// Reading FAT volumes: the committed images that mtools filled, found in
// their image files (whole, or a partition of an MBR) and read exactly.
#include <gtest/gtest.h>

#include "fat/fat.h"
#include "fat_test_images.h"

// Each row gets its own freshly unpacked image, so "disk" is mounted once for partition 1 and once
// for partition 5. The false given to fat_volume mounts it for reading only.
TEST(fat_volume, reads_every_committed_image_as_mtools_wrote_it) {
    for (const image_volume& v : committed_volumes()) {
        memory_device device(fixture_image(v.image));
        fat_location where;
        // An empty answer means a volume was found and its place put in where; otherwise the text
        // says what is wrong, and the ASSERT prints it.
        ASSERT_EQ(fat_find_volume(device, v.partition, where), "") << v.image;
        fat_volume volume(device, where, false);
        expect_image_contents(volume, v.kind,
                              std::string(v.image) + "@" + std::to_string(v.partition));
    }
}

TEST(fat_volume, finds_partitions_and_refuses_what_holds_none) {
    memory_device disk(fixture_image("disk"));
    memory_device floppy(fixture_image("floppy160"));
    std::vector<std::uint8_t> text(4096, 'x');
    memory_device not_an_image(text);
    // With no bytes, memory_device::read refuses a read of even one byte, which gives another
    // message than readable bytes of the wrong kind.
    memory_device empty(std::vector<std::uint8_t>{});
    struct expected_find {
        // A reference, so the rows share the devices above instead of copying whole images.
        memory_device& device;
        int partition;
        std::string problem;
        std::uint64_t offset;
    };
    // Offsets are in bytes: sector 2048 of 512 bytes is 1048576. In the rows that expect a
    // problem, the 0 is only a filler.
    const expected_find cases[] = {
        {disk, 0, "", 2048 * 512},  // the first FAT partition
        {disk, 1, "", 2048 * 512},
        {disk, 5, "", 12288 * 512},          // the logical one in the extended partition
        {disk, 2, "has no partition 2", 0},  // the extended partition holds no volume itself
        {disk, 3, "has no partition 3", 0},
        {disk, 6, "has no partition 6", 0},
        {disk, -1, "has no partition -1", 0},
        {floppy, 0, "", 0},
        {floppy, 1, "has no partition 1 (it holds one volume)", 0},
        {not_an_image, 0, "holds neither a FAT volume nor a partition table", 0},
        {empty, 0, "cannot be read as a disk image", 0},
    };
    for (const expected_find& c : cases) {
        fat_location where;
        EXPECT_EQ(fat_find_volume(c.device, c.partition, where), c.problem) << c.partition;
        // After a failed search the offset means nothing, so it is compared only where a volume is
        // expected.
        if (c.problem.empty()) {
            EXPECT_EQ(where.offset, c.offset) << c.partition;
        }
    }
    // A partition whose type says FAT but whose first sector is no boot sector.
    std::vector<std::uint8_t> broken = disk.bytes;
    // Clears just the first sector of partition 1. The partition table in sector 0 still lists it.
    std::fill(broken.begin() + 2048 * 512, broken.begin() + 2049 * 512, 0);
    memory_device broken_disk(broken);
    fat_location where;
    EXPECT_EQ(fat_find_volume(broken_disk, 1, where), "partition 1 holds no FAT volume");
    // Asked for by number, the broken partition is an error; partition 0 passes over it and goes
    // on to the logical one.
    EXPECT_EQ(fat_find_volume(broken_disk, 0, where), "");
    EXPECT_EQ(where.offset, 12288u * 512) << "the first partition that holds one";
}

TEST(fat_volume, free_space_is_the_volumes_own) {
    // What fsck.fat counted in the committed images: used/total clusters.
    struct expected_space {
        const char* image;
        int partition;
        std::uint32_t sectors_per_cluster, bytes_per_sector, total, used;
    };
    // The 13 used clusters can be counted from image_files(): 6 for the 3000 bytes of DATA.BIN,
    // one for each of the five other files, and one each for SUB and DEEP. On floppy160 that
    // leaves 313 - 13 = 300 free.
    const expected_space cases[] = {
        {"floppy160", 0, 1, 512, 313, 13},
        {"floppy1440", 0, 1, 512, 2847, 13},
    };
    for (const expected_space& c : cases) {
        memory_device device(fixture_image(c.image));
        fat_location where;
        ASSERT_EQ(fat_find_volume(device, c.partition, where), "");
        fat_volume volume(device, where, false);
        const fat_space space = volume.free_space();
        EXPECT_EQ(space.sectors_per_cluster, c.sectors_per_cluster) << c.image;
        EXPECT_EQ(space.bytes_per_sector, c.bytes_per_sector) << c.image;
        EXPECT_EQ(space.total_clusters, c.total) << c.image;
        EXPECT_EQ(space.free_clusters, c.total - c.used) << c.image;
    }
}

TEST(fat_volume, keeps_the_fat_in_a_bounded_cache) {
    memory_device device(fixture_image("disk"));
    fat_location where;
    ASSERT_EQ(fat_find_volume(device, 5, where), "");
    fat_volume volume(device, where, false);
    // 256 KiB is room for 65536 FAT32 entries of four bytes.
    EXPECT_LE(volume.fat_cache_bytes(), 256u * 1024);
}

TEST(fat_volume, a_read_only_volume_refuses_every_write_with_write_protect) {
    memory_device device(fixture_image("floppy160"));
    const std::vector<std::uint8_t> before = device.bytes;
    {
        fat_volume volume(device, {}, false);
        fat_file file;
        EXPECT_EQ(volume.create("NEW.TXT", 0, file), fat_status::write_protected);
        EXPECT_EQ(volume.open("DATA.BIN", fat_open_mode::write, file), fat_status::write_protected);
        EXPECT_EQ(volume.open("DATA.BIN", fat_open_mode::read_write, file),
                  fat_status::write_protected);
        EXPECT_EQ(volume.remove("DATA.BIN"), fat_status::write_protected);
        EXPECT_EQ(volume.rename("DATA.BIN", "X.BIN"), fat_status::write_protected);
        EXPECT_EQ(volume.make_dir("NEWDIR"), fat_status::write_protected);
        // DEEP is not empty either, but the write protection is reported first.
        EXPECT_EQ(volume.remove_dir("SUB\\DEEP"), fat_status::write_protected);
        EXPECT_EQ(volume.set_attributes("DATA.BIN", 0), fat_status::write_protected);
        // Opening for reading must still work, and it gives the two calls below an open file to be
        // refused on.
        ASSERT_EQ(volume.open("DATA.BIN", fat_open_mode::read, file), fat_status::ok);
        EXPECT_EQ(volume.set_file_time(file, {}), fat_status::write_protected);
        std::uint32_t done = 0;
        EXPECT_EQ(volume.write(file, reinterpret_cast<const std::uint8_t*>("x"), 1, done),
                  fat_status::write_protected);
        EXPECT_EQ(volume.close(file), fat_status::ok);
        EXPECT_EQ(volume.flush(), fat_status::ok);
    }
    // Compared after the volume is destroyed, so a write made by its destructor would show too.
    EXPECT_EQ(device.bytes, before);
}
