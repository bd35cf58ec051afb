// Sizes in whole allocation granules and the free space of a drive, in kilobytes.
// Counts are 32-bit so that large host disks neither print negative nor fail checks.

#include <cstdint>
#include <limits>

#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "state/state.h"

namespace {

constexpr std::int64_t KILOBYTE = 1024;
constexpr int CPDOS_RECORD_SIZE = 128;
constexpr int CPDOS_DRIVE_VECTOR_BITS = 16;  // drives A to P

// A count of kilobytes in the program's 32 bits: at most INT32_MAX.
std::int32_t clamp_k(std::uint64_t k) {
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(k > most ? most : k);
}

std::int32_t dos_free_k(int drive) {
    dos_disk_free space{};
    // A missing drive gives AX = 0FFFFh and the layer's other fields: the same
    // product as for any drive, with no error of its own.
    const std::uint32_t sectors_per_cluster = dos_disk_free_space(drive + 1, space);
    return free_k_from_fields(sectors_per_cluster, space.free_clusters, space.bytes_per_sector);
}

std::int32_t concurrent_free_k(int drive) {
    const std::uint16_t vector = drive >= 0 && drive < CPDOS_DRIVE_VECTOR_BITS
                                     ? static_cast<std::uint16_t>(1u << drive)
                                     : std::uint16_t{0};
    cpdos_reset_drives(vector);
    const far_address saved = cpdos_get_dma();
    // Zeroed, so a drive the system refuses reads as no free records.
    std::uint8_t records[CPDOS_RECORD_SIZE] = {};
    cpdos_set_dma_segment(records);
    cpdos_set_dma_offset(0);
    cpdos_free_space(drive);
    cpdos_set_dma_segment(saved.segment);
    cpdos_set_dma_offset(saved.offset);
    return free_k_from_records(records);
}

}  // namespace

std::int32_t free_k_from_fields(std::uint32_t sectors_per_cluster, std::uint32_t free_clusters,
                                std::uint32_t bytes_per_sector) {
    return clamp_k(static_cast<std::uint64_t>(sectors_per_cluster) * free_clusters *
                   bytes_per_sector / KILOBYTE);
}

std::int32_t free_k_from_records(const std::uint8_t* count) {
    const std::uint64_t records = count[0] | (count[1] << 8) | (count[2] << 16);
    return clamp_k(records * CPDOS_RECORD_SIZE / KILOBYTE);
}

std::int32_t size_k(std::uint32_t size, int granule) {
    if (granule <= 0) return 0;  // no allocation unit to round to
    const std::uint64_t unit = static_cast<std::uint64_t>(granule) * KILOBYTE;
    std::uint64_t k = size / unit * static_cast<std::uint64_t>(granule);
    if (size % unit != 0) k += static_cast<std::uint64_t>(granule);
    return clamp_k(k);
}

std::int32_t shown_k(std::int64_t k) {
    return clamp_k(k < 0 ? 0 : static_cast<std::uint64_t>(k));
}

std::int32_t free_k(int drive) {
    return under_concurrent_41 != 0 ? concurrent_free_k(drive) : dos_free_k(drive);
}
