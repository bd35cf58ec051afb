// Free space through DOS 36h and through the Concurrent PC DOS INT E0h services.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/layer.h"
#include "dos_test_mount.h"
#include "support/mapped_drives.h"

namespace {

// Other programs write to the same disk meanwhile: compare within this much.
constexpr std::uint64_t SLACK_BYTES = 256ull << 20;

// Subtracts the smaller from the larger, because an unsigned difference below zero would wrap to a
// huge number.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : b - a;
}

class space_fixture : public ::testing::Test {
   protected:
    std::uint64_t host_available() const {
        struct statvfs fs {};
        // f_bavail counts the blocks open to an unprivileged user, in units of f_frsize; the cast
        // keeps the product in 64 bits.
        return statvfs(root.c_str(), &fs) == 0
                   ? static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize
                   : 0;
    }
    // Must stay ahead of root, which is initialised from this object: members are initialised in
    // declaration order.
    mapped_drives drives;
    const std::string& root = drives.root('C');
};

}  // namespace

TEST_F(space_fixture, dos_free_space_reports_what_the_user_may_fill) {
    for (int drive : {0, 3}) {  // the default drive, and C by letter
        dos_disk_free out{};
        // Success returns the sectors per cluster; 8 sectors of 512 bytes make a 4096-byte
        // cluster.
        ASSERT_EQ(dos_disk_free_space(drive, out), 8u) << drive;
        EXPECT_EQ(out.sectors_per_cluster, 8u);
        EXPECT_EQ(out.bytes_per_sector, 512u);
        const std::uint64_t bytes =
            std::uint64_t{out.sectors_per_cluster} * out.free_clusters * out.bytes_per_sector;
        EXPECT_LE(distance(bytes, host_available()), SLACK_BYTES);
        EXPECT_GE(out.total_clusters, out.free_clusters);
    }
}

TEST_F(space_fixture, a_missing_drive_reports_ffff) {
    // Starts non-zero, so that the zero free count expected below can only come from the call.
    dos_disk_free out{1, 2, 3, 4};
    EXPECT_EQ(dos_disk_free_space(2, out), 0xFFFFu);  // B is not mapped
    EXPECT_EQ(out.free_clusters, 0u) << "no stale free count to multiply";
    EXPECT_EQ(dos_disk_free_space(27, out), 0xFFFFu);
}

TEST_F(space_fixture, concurrent_free_space_matches_and_keeps_the_callers_dma) {
    // Somebody's DMA address before the free-space sequence.
    std::uint8_t theirs[128] = {};
    cpdos_set_dma_segment(theirs);
    cpdos_set_dma_offset(16);

    // The sequence a free-space query makes.
    cpdos_reset_drives(1 << 2);
    const far_address saved = cpdos_get_dma();
    std::uint8_t buffer[128] = {0xAA, 0xAA, 0xAA, 0xAA};
    cpdos_set_dma_segment(buffer);
    cpdos_set_dma_offset(0);
    // This service numbers drives from 0, so C is 2 here but 3 for 36h.
    ASSERT_EQ(cpdos_free_space(2), 0);
    cpdos_set_dma_segment(saved.segment);
    cpdos_set_dma_offset(saved.offset);

    const far_address after = cpdos_get_dma();
    EXPECT_EQ(after.segment, theirs);
    EXPECT_EQ(after.offset, 16);
    EXPECT_EQ(theirs[16], 0) << "the caller's area is not written";
    EXPECT_EQ(buffer[3], 0xAA) << "three bytes only";

    // The count is three bytes, lowest first, in records of 128 bytes: 0x00, 0x20, 0x00 means 8192
    // records, or 1 MB.
    const std::uint64_t records = buffer[0] | buffer[1] << 8 | std::uint64_t{buffer[2]} << 16;
    dos_disk_free out{};
    ASSERT_EQ(dos_disk_free_space(3, out), 8u);
    const std::uint64_t dos_bytes =
        std::uint64_t{out.sectors_per_cluster} * out.free_clusters * out.bytes_per_sector;
    // Three bytes reach 16777215 records, just under 2 GB. The clamp is demanded only when free
    // space exceeds that by the slack; nearer the limit, other programs' writes could put the two
    // readings on different sides of it.
    if (dos_bytes / 128 >= 0xFFFFFF + SLACK_BYTES / 128) {
        EXPECT_EQ(records, 0xFFFFFFu) << "a count that does not fit three bytes is clamped";
    } else {
        const std::uint64_t expected = std::min<std::uint64_t>(dos_bytes / 128, 0xFFFFFF);
        EXPECT_LE(distance(records, expected), SLACK_BYTES / 128);
    }

    // A missing drive: failure, and a count of nothing.
    buffer[0] = buffer[1] = buffer[2] = 0x55;
    // The caller's address was put back above, so the transfer area has to be aimed at buffer
    // again.
    cpdos_set_dma_segment(buffer);
    cpdos_set_dma_offset(0);
    EXPECT_EQ(cpdos_free_space(1), 0xFF);
    EXPECT_EQ(buffer[0] | buffer[1] | buffer[2], 0);
    cpdos_set_dma_segment(nullptr);
    EXPECT_EQ(cpdos_free_space(2), 0xFF) << "no transfer area to write to";
}

TEST_F(space_fixture, both_paths_report_a_small_disk_exactly) {
    // The size is fixed and no other program is expected to write here, so the counts below are
    // compared exactly, without the slack.
    const test_mount small("tmpfs", "size=1m,mode=0755");
    if (!small.mounted()) GTEST_SKIP() << "not root: cannot mount a small file system";
    setenv("AMBL_DRIVES", ("C=" + root + ",E=" + small.path()).c_str(), 1);
    init_drives();
    // Free kilobytes of drive E (4 = E for 36h) by each path.
    auto dos_k = [] {
        dos_disk_free out{};
        EXPECT_EQ(dos_disk_free_space(5, out), 8u);
        return std::uint64_t{out.sectors_per_cluster} * out.free_clusters * out.bytes_per_sector /
               1024;
    };
    auto concurrent_k = [] {
        std::uint8_t buffer[128] = {};
        // Set on each call, since the buffer lives only as long as the call does.
        cpdos_set_dma_segment(buffer);
        cpdos_set_dma_offset(0);
        EXPECT_EQ(cpdos_free_space(4), 0);
        return (buffer[0] | buffer[1] << 8 | std::uint64_t{buffer[2]} << 16) * 128 / 1024;
    };
    EXPECT_EQ(dos_k(), 1024u);
    EXPECT_EQ(concurrent_k(), 1024u);
    const std::vector<char> data(100 * 1024, 'd');
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before free space is read again.
    std::ofstream(small.path() + "/f.dat", std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    // 100 KB take 25 clusters of 4 KB, leaving 231 of 256, and 231 * 4 = 924.
    EXPECT_EQ(dos_k(), 924u);
    EXPECT_EQ(concurrent_k(), 924u);
    dos_disk_free out{};
    ASSERT_EQ(dos_disk_free_space(5, out), 8u);
    EXPECT_EQ(out.total_clusters, 256u) << "1 MB in clusters of 4 KB";
}
