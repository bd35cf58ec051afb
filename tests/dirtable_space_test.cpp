// Sizes in granules and free space under DOS and under Concurrent PC DOS.

#include <sys/statvfs.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "dirtable_fixture.h"

namespace {

TEST(size_k, rounds_up_to_whole_granules) {
    struct {
        std::uint32_t size;
        int granule;
        std::int32_t k;
    } cases[] = {
        {0, 2, 0},
        {1, 2, 2},
        {2048, 2, 2},
        {2049, 2, 4},
        {1025, 1, 2},
        {1024, 1, 1},
        {0, 1, 0},
        {1, 1, 1},
        {4096, 2, 4},
        {4097, 2, 6},
        {33554432, 2, 32768},  // past 16 bits: widened
        {67108864, 1, 65536},
        {0xFFFFFFFFu, 2, 4194304},  // the most a 32-bit size gives
        {0xFFFFFFFFu, 1, 4194304},
        {100, 0, 0},  // no granule: nothing to round to
    };
    for (const auto& c : cases) {
        EXPECT_EQ(size_k(c.size, c.granule), c.k) << c.size << " / " << c.granule;
    }
}

TEST(free_k, arithmetic_of_both_services) {
    struct {
        std::uint32_t sectors, clusters, bytes;
        std::int32_t k;
    } dos_cases[] = {
        {2, 354, 512, 354},  // a 360 KB floppy
        {1, 1, 512, 0},
        {8, 1000000, 512, 4000000},                   // past 16 and past 32 bits of bytes
        {0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, INT32_MAX},  // clamped, not wrapped
        {0xFFFF, 0, 0, 0},
    };
    for (const auto& c : dos_cases) {
        EXPECT_EQ(free_k_from_fields(c.sectors, c.clusters, c.bytes), c.k)
            << c.sectors << " " << c.clusters << " " << c.bytes;
    }
    struct {
        std::uint8_t count[3];
        std::int32_t k;
    } record_cases[] = {
        {{0x40, 0x0B, 0x00}, 360},  // 2,880 records
        {{0x00, 0x00, 0x00}, 0},       {{0x07, 0x00, 0x00}, 0},
        {{0x00, 0x00, 0x01}, 8192},  // the third byte is bits 16-23
        {{0xFF, 0xFF, 0xFF}, 2097151},
    };
    for (const auto& c : record_cases) EXPECT_EQ(free_k_from_records(c.count), c.k) << c.k;
}

// The host's space available to the user on the file system of path, in KB.
std::int64_t host_free_k(const std::string& path) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) return -1;
    return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize) / 1024;
}

TEST(free_k, dos_service_reports_the_hosts_free_space) {
    dos_world world(true);
    const std::int64_t expected = host_free_k(world.c.path());
    ASSERT_GT(expected, 0);
    const std::int32_t c = free_k(2);
    const std::int32_t b = free_k(1);
    // Other processes write meanwhile; the two figures agree to some megabytes.
    const std::int64_t clamped = std::min<std::int64_t>(expected, INT32_MAX);
    EXPECT_NEAR(static_cast<double>(c), static_cast<double>(clamped), 65536.0);
    EXPECT_NEAR(static_cast<double>(b), static_cast<double>(clamped), 65536.0);
    EXPECT_GE(c, 0);
}

TEST(free_k, missing_drive_gives_the_formulas_value_without_an_error) {
    dos_world world;
    dos_disk_free fields{};
    const std::uint32_t ax = dos_disk_free_space(17, fields);  // Q:
    ASSERT_EQ(ax, 0xFFFFu);
    const std::uint64_t bytes = std::uint64_t{ax} * fields.free_clusters * fields.bytes_per_sector;
    const auto expected = static_cast<std::int32_t>(
        std::min<std::uint64_t>(bytes / 1024, std::numeric_limits<std::int32_t>::max()));
    EXPECT_EQ(free_k(16), expected);
    EXPECT_GE(free_k(16), 0);
}

TEST(free_k, concurrent_path_counts_records_and_restores_the_dma_address) {
    dos_world world;
    std::uint8_t callers_area[128] = {};
    cpdos_set_dma_segment(callers_area);
    cpdos_set_dma_offset(16);

    under_concurrent_41 = 1;
    const std::int32_t concurrent = free_k(2);
    under_concurrent_41 = 0;
    const far_address after = cpdos_get_dma();
    EXPECT_EQ(after.segment, callers_area);
    EXPECT_EQ(after.offset, 16);
    for (std::uint8_t byte : callers_area) ASSERT_EQ(byte, 0) << "the caller's area was written";

    // The count is 3 bytes of 128-byte records: at most 2 GiB, else the DOS figure.
    const std::int32_t dos = free_k(2);
    const std::int32_t limit = 0xFFFFFF / 8;
    EXPECT_NEAR(static_cast<double>(concurrent), static_cast<double>(std::min(dos, limit)),
                65536.0);

    under_concurrent_41 = 1;
    EXPECT_EQ(free_k(16), 0) << "a drive the system refuses reads as no free records";
    under_concurrent_41 = 0;
}

}  // namespace
