// Damaged volumes: broken, looping and short chains, looping directories,
// impossible boot sectors and cut images read as errors, never crash or
// hang, and writes that would follow the damage are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fat/fat.h"
#include "fat_test_images.h"

namespace {

// floppy160: one reserved sector, two one-sector FATs, a 4-sector root, then
// one-sector clusters from sector 7.
constexpr std::size_t FAT_AT = 512;
// The second FAT copy starts this many bytes after the first, so it is also the stride between the
// two copies.
constexpr std::size_t FAT_BYTES = 512;
constexpr std::size_t ROOT_AT = 3 * 512;
// Three sectors before the root plus its four make 7. Data clusters are numbered from 2, so
// cluster n starts at DATA_AT + (n - 2) * 512.
constexpr std::size_t DATA_AT = 7 * 512;

// Each instance starts from its own fixture bytes, which a test damages in place before building a
// device from them.
struct image {
    std::vector<std::uint8_t> bytes = fixture_image("floppy160");

    // The name is the 11-byte stored form, blanks included and no dot. The default count covers
    // the whole root: four sectors of 512 bytes hold 64 entries of 32. The result points into
    // bytes, so resizing that vector invalidates it. A missing name fails the test but still
    // returns a valid pointer, so the caller can go on.
    std::uint8_t* entry(const char* padded_name, std::size_t directory_at = ROOT_AT,
                        std::size_t count = 64) {
        for (std::size_t i = 0; i < count; ++i)
            if (std::memcmp(&bytes[directory_at + 32 * i], padded_name, 11) == 0)
                return &bytes[directory_at + 32 * i];
        ADD_FAILURE() << padded_name << " not found";
        return &bytes[0];
    }
    std::uint32_t first_cluster(const char* padded_name) {
        const std::uint8_t* e = entry(padded_name);
        // Bytes 26 and 27 hold the start cluster, low byte first.
        return e[26] | (e[27] << 8);
    }
    std::uint32_t fat(std::uint32_t cluster) const {
        // Entries are 12 bits wide, so entry n starts at byte n + n / 2, rounded down. Clusters 2
        // and 3 start at bytes 3 and 4 and share byte 4: the even one takes the low 12 bits of its
        // pair, the odd one the high 12.
        const std::size_t at = FAT_AT + cluster + cluster / 2;
        const std::uint32_t pair = bytes[at] | (bytes[at + 1] << 8);
        return (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
    }
    void set_fat(std::uint32_t cluster, std::uint32_t value) {
        // Both copies get the same value, so the damage shows whichever FAT is read.
        for (std::size_t copy = 0; copy < 2; ++copy) {
            const std::size_t at = FAT_AT + copy * FAT_BYTES + cluster + cluster / 2;
            std::uint32_t pair = bytes[at] | (bytes[at + 1] << 8);
            // The four bits outside the mask belong to the neighbouring cluster and must survive.
            // Setting an odd cluster to 0x500 over the pair 0x004F gives 0x500F. The value has to
            // fit in 12 bits, or an even cluster's would spill into its neighbour.
            pair = (cluster & 1) != 0 ? (pair & 0x000F) | (value << 4) : (pair & 0xF000) | value;
            bytes[at] = static_cast<std::uint8_t>(pair);
            bytes[at + 1] = static_cast<std::uint8_t>(pair >> 8);
        }
    }
    // The cluster `steps` links after the first cluster of a root file.
    std::uint32_t cluster_of(const char* padded_name, int steps) {
        std::uint32_t cluster = first_cluster(padded_name);
        // No end mark is checked here, so steps must stay inside the file's intact chain.
        for (int i = 0; i < steps; ++i) cluster = fat(cluster);
        return cluster;
    }
};

}  // namespace

// Each case is read, opened for writing, recreated and removed in that order. Removal comes last
// because in the one case where it succeeds the file is gone afterwards.
TEST(fat_damage, broken_chains_read_to_the_damage_and_refuse_writes) {
    struct damaged_file {
        const char* what;
        std::function<void(image&)> damage;
        std::size_t readable;  // bytes read before the read error
        // Also the status expected from creating over the file, since that too has to free the old
        // chain.
        fat_status remove;     // deleting it
    };
    // The readable count is the number of clusters up to the broken link times 512. Redirecting
    // the link two steps along spoils what follows the third cluster, so 3 * 512 = 1536 bytes
    // arrive first; damage at step 0 leaves 512. The oversized file gets through its whole chain
    // of six clusters, 3072 bytes, before the chain ends short of the size.
    const damaged_file cases[] = {
        {"a chain that loops to its start",
         [](image& i) {
             i.set_fat(i.cluster_of("DATA    BIN", 2), i.first_cluster("DATA    BIN"));
         },
         1536, fat_status::read_fault},
        {"a chain that loops on itself",
         [](image& i) {
             i.set_fat(i.cluster_of("DATA    BIN", 1), i.cluster_of("DATA    BIN", 1));
         },
         1024, fat_status::read_fault},
        {"a link outside the volume",
         [](image& i) { i.set_fat(i.cluster_of("DATA    BIN", 1), 0x500); }, 1024,
         fat_status::read_fault},
        {"a link to a free cluster", [](image& i) { i.set_fat(i.cluster_of("DATA    BIN", 3), 0); },
         2048, fat_status::read_fault},
        {"a link to a bad cluster",
         [](image& i) { i.set_fat(i.cluster_of("DATA    BIN", 0), 0xFF7); }, 512,
         fat_status::read_fault},
        {"a first cluster outside the volume",
         [](image& i) {
             std::uint8_t* e = i.entry("DATA    BIN");
             // Together the two bytes make 0xFFF, which is no data cluster, so not even one byte
             // can be read.
             e[26] = 0xFF;
             e[27] = 0x0F;
         },
         0, fat_status::read_fault},
        {"a size longer than its chain",
         [](image& i) {
             std::uint8_t* e = i.entry("DATA    BIN");
             // The size field is stored low byte first, so these bytes make 0x0186A0; byte 31, the
             // highest, keeps its value.
             e[28] = 0xA0;  // 100000 bytes
             e[29] = 0x86;
             e[30] = 0x01;
         },
         3072, fat_status::ok},  // the chain itself is whole: freeing it harms nothing
    };
    for (const damaged_file& c : cases) {
        SCOPED_TRACE(c.what);
        // A new image for every case keeps one kind of damage from adding to the next.
        image damaged;
        c.damage(damaged);
        memory_device device(damaged.bytes);
        fat_volume volume(device, {}, true);
        // Mounting has to succeed, because the damage lies in the FAT or the directory entry and
        // the boot sector is intact.
        ASSERT_TRUE(volume.ok());
        fat_status status = fat_status::ok;
        const std::string got = read_whole(volume, "DATA.BIN", status);
        EXPECT_EQ(status, fat_status::read_fault);
        EXPECT_EQ(got.size(), c.readable);
        // Zeros are appended because the oversized case reads past the real contents to the end of
        // the last cluster. The second cut limits the comparison to what arrived, so a short read
        // is reported by the size check above and the bytes are still compared.
        EXPECT_EQ(got, (data_bin() + std::string(c.readable, '\0'))
                           .substr(0, c.readable)
                           .substr(0, got.size()));

        fat_file file;
        ASSERT_EQ(volume.open("DATA.BIN", fat_open_mode::read_write, file), fat_status::ok);
        // Opening succeeds but marks the file, and the writes below must be refused on that
        // account.
        EXPECT_TRUE(file.damaged);
        std::uint32_t done = 0;
        file.position = 3000;
        EXPECT_EQ(volume.write(file, reinterpret_cast<const std::uint8_t*>("more"), 4, done),
                  fat_status::read_fault);
        // A write of no bytes cuts the file at its position, which would mean freeing clusters
        // along the broken chain.
        EXPECT_EQ(volume.write(file, nullptr, 0, done), fat_status::read_fault) << "nor cut";
        volume.close(file);
        // Taken after the close, so the comparison covers just the refused create and remove.
        const std::vector<std::uint8_t> before = device.bytes;
        if (c.remove != fat_status::ok) {
            EXPECT_EQ(volume.create("DATA.BIN", 0, file), c.remove)
                << "no cutting along the damage";
            EXPECT_EQ(volume.remove("DATA.BIN"), c.remove);
            EXPECT_EQ(device.bytes, before) << "a refused write changes nothing";
        } else {
            EXPECT_EQ(volume.remove("DATA.BIN"), fat_status::ok);
        }
        // The rest of the drive stays usable.
        EXPECT_EQ(read_whole(volume, "SUB\\DEEP\\LAST.TXT"), "last");
        // Storing a new file needs a free cluster, so this also shows that allocation still works
        // beside the damage.
        EXPECT_EQ(put_file(volume, "NEW.TXT", "new"), fat_status::ok);
        EXPECT_EQ(read_whole(volume, "NEW.TXT"), "new");
    }
}

TEST(fat_damage, a_looping_directory_chain_ends_in_a_read_error) {
    image damaged;
    const std::uint32_t sub = damaged.first_cluster("SUB        ");
    // Fill SUB's one cluster with deleted entries, so nothing marks its end, and loop it.
    std::uint8_t* cluster = &damaged.bytes[DATA_AT + (sub - 2) * 512];
    // Slots 0 to 3 keep their entries; 4 to 15 fill the rest of the 16 that fit in a 512-byte
    // cluster. A slot starting with zero would end the directory there, and the loop would not be
    // followed.
    for (int i = 4; i < 16; ++i) {
        std::memset(cluster + 32 * i, 'X', 32);
        cluster[32 * i] = 0xE5;
    }
    damaged.set_fat(sub, sub);
    memory_device device(damaged.bytes);
    fat_volume volume(device, {}, true);
    fat_search search;
    fat_entry entry;
    fat_status status = volume.find_first("SUB\\*.*", FAT_DIRECTORY, search, entry);
    int listed = 0;
    // The limit turns an endless listing into a failure: the loop would stop with the status still
    // ok, which the next check rejects.
    for (; status == fat_status::ok && listed < 100000; status = volume.find_next(search, entry))
        ++listed;
    EXPECT_EQ(status, fat_status::read_fault);
    EXPECT_EQ(volume.find_next(search, entry), fat_status::no_more_files) << "the search has ended";
    // A missing name can be ruled out only by reading to the end, which the loop prevents, so the
    // answer is a read error and not that the file is absent.
    EXPECT_EQ(volume.stat("SUB\\NONE.TXT", entry), fat_status::read_fault);
    fat_file file;
    // The deleted slots could hold a new entry, yet the name cannot be shown to be unused, so
    // nothing may be created.
    EXPECT_EQ(volume.create("SUB\\NEW.TXT", 0, file), fat_status::read_fault);
    EXPECT_EQ(volume.make_dir("SUB\\NEW"), fat_status::read_fault);
    EXPECT_EQ(read_whole(volume, "SUB\\INNER.TXT"), "inner\r\n")
        << "entries before the loop are found";
    EXPECT_EQ(read_whole(volume, "README.TXT"), "hello from the image\r\n");
}

TEST(fat_damage, impossible_boot_sectors_are_refused_with_a_reason) {
    struct patch {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
        std::string problem;
    };
    // Offsets count from the start of the boot sector and values are stored low byte first: B8h
    // 0Bh is 3000. With 65535 sectors, a one-sector FAT falls short, as it holds at most 341
    // entries of 12 bits. The last patch covers bytes 19 to 35: it clears the 16-bit total, so the
    // 32-bit one at byte 32, 0x7FFFFFFF, counts instead.
    const patch cases[] = {
        {"sector size 0", 11, {0, 0}, "its boot sector has impossible fields"},
        {"sector size 3000", 11, {0xB8, 0x0B}, "its boot sector has impossible fields"},
        {"sector size 8192", 11, {0x00, 0x20}, "its boot sector has impossible fields"},
        {"no sectors per cluster", 13, {0}, "its boot sector has impossible fields"},
        {"3 sectors per cluster", 13, {3}, "its boot sector has impossible fields"},
        {"no reserved sector", 14, {0, 0}, "its boot sector has impossible fields"},
        {"no FAT", 16, {0}, "its boot sector has impossible fields"},
        {"no sectors", 19, {0, 0}, "its boot sector has impossible fields"},
        // A 16-bit FAT size of 0 sends the reader to the 32-bit field, here boot code.
        {"a FAT of no sectors", 22, {0, 0}, "its boot sector leaves no room for data"},
        {"no root directory", 17, {0, 0}, "it has no root directory"},
        {"all reserved", 14, {0xFF, 0xFF}, "its boot sector leaves no room for data"},
        {"a FAT too small", 19, {0xFF, 0xFF}, "its FAT is too small for its clusters"},
        {"a 32-bit total of 2^31 sectors",
         19,
         {0, 0, 0xFE, 1, 0, 8, 0, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},
         "its cluster count is impossible"},
    };
    for (const patch& c : cases) {
        image damaged;
        std::copy(c.bytes.begin(), c.bytes.end(),
                  damaged.bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        memory_device device(damaged.bytes);
        fat_volume volume(device, {}, true);
        EXPECT_EQ(volume.problem(), c.problem) << c.what;
        EXPECT_FALSE(volume.ok()) << c.what;
        fat_entry entry;
        fat_file file;
        // An unmounted volume answers every call without touching the image.
        EXPECT_NE(volume.stat("README.TXT", entry), fat_status::ok) << c.what;
        EXPECT_NE(volume.create("NEW.TXT", 0, file), fat_status::ok) << c.what;
        EXPECT_EQ(volume.free_space().free_clusters, 0u) << c.what;
        EXPECT_EQ(device.bytes, damaged.bytes) << c.what;
    }
    // A volume larger than its partition would write over what follows it.
    memory_device disk(fixture_image("disk"));
    fat_location where;
    // An empty string means the partition was found and its place filled in.
    ASSERT_EQ(fat_find_volume(disk, 1, where), "");
    disk.bytes[where.offset + 19] = 0x00;
    disk.bytes[where.offset + 20] = 0x40;  // 16384 sectors in a partition of 8192
    fat_volume volume(disk, where, true);
    EXPECT_EQ(volume.problem(), "it is larger than its partition");
}

TEST(fat_damage, a_cut_image_and_a_failing_disk_give_errors) {
    image cut;
    // The boot sector still states the full size, so mounting succeeds and errors appear only when
    // a read goes past the cut.
    cut.bytes.resize(DATA_AT + 512);  // the boot sector, FATs, root and one cluster
    memory_device device(cut.bytes);
    fat_volume volume(device, {}, true);
    ASSERT_TRUE(volume.ok());
    // The mask 0x16 adds hidden, system and directory entries to the plain files. The root lies
    // wholly before the cut, so its listing is complete.
    EXPECT_EQ(listed(volume, "*.*", 0x16).size(), 5u);
    fat_status status = fat_status::ok;
    read_whole(volume, "DATA.BIN", status);
    EXPECT_EQ(status, fat_status::read_fault);
    fat_entry entry;
    EXPECT_EQ(volume.stat("SUB\\INNER.TXT", entry), fat_status::read_fault);
    // 5000 bytes need ten clusters and only one is left in the image. Which error comes back is
    // left open.
    EXPECT_NE(put_file(volume, "NEW.BIN", std::string(5000, 'n')), fat_status::ok);

    memory_device failing(fixture_image("floppy160"));
    failing.fail_writes = true;
    fat_volume refusing(failing, {}, true);
    fat_file file;
    EXPECT_EQ(refusing.create("NEW.TXT", 0, file), fat_status::write_fault);
    EXPECT_EQ(refusing.make_dir("NEW"), fat_status::write_fault);
    EXPECT_EQ(refusing.remove("DATA.BIN"), fat_status::write_fault);
    // Reading still works after three failed changes, so a refused write does not spoil what the
    // volume reads later.
    EXPECT_EQ(read_whole(refusing, "README.TXT"), "hello from the image\r\n");
}
