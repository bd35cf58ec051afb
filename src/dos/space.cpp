// Free space: DOS 36h and the Concurrent PC DOS INT E0h services with their DMA address.
#include <sys/statvfs.h>

#include <cstdint>
#include <string>

#include "dos/dos.h"
#include "dos/images.h"
#include "dos/layer.h"

namespace {

// Clusters as reported: 8 sectors of 512 bytes, so 4 KB each.
constexpr std::uint32_t SECTORS_PER_CLUSTER = 8;
constexpr std::uint32_t BYTES_PER_SECTOR = 512;
constexpr std::uint64_t CLUSTER_BYTES = SECTORS_PER_CLUSTER * BYTES_PER_SECTOR;
constexpr std::uint32_t MISSING_DRIVE = 0xFFFF;
constexpr std::uint32_t MAX_RECORDS = 0xFFFFFF;  // what three bytes can hold

far_address dma_address{};

// Space available to the user and total size of a drive (0 = A), from its current directory.
bool drive_space(int drive, std::uint64_t& available, std::uint64_t& total) {
    const std::string host_dir = current_host_dir(drive);
    if (host_dir.empty()) return false;
    struct statvfs fs {};
    if (statvfs(host_dir.c_str(), &fs) != 0) return false;
    available = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    total = static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
    return true;
}

std::uint32_t clamp32(std::uint64_t value) {
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

}  // namespace

std::uint32_t dos_disk_free_space(int drive, dos_disk_free& out) {
    out = {};
    std::uint64_t available = 0;
    std::uint64_t total = 0;
    const int which = drive == 0 ? dos_current_disk() : drive - 1;
    if (is_image_drive(which)) return image_disk_free(which, out);
    if (!drive_space(which, available, total)) {
        out.sectors_per_cluster = MISSING_DRIVE;
        return MISSING_DRIVE;
    }
    out.sectors_per_cluster = SECTORS_PER_CLUSTER;
    out.bytes_per_sector = BYTES_PER_SECTOR;
    out.free_clusters = clamp32(available / CLUSTER_BYTES);
    out.total_clusters = clamp32(total / CLUSTER_BYTES);
    return SECTORS_PER_CLUSTER;
}

void cpdos_reset_drives(std::uint16_t) {
    // The host keeps no drive state that a reset would refresh.
}

far_address cpdos_get_dma() {
    return dma_address;
}

void cpdos_set_dma_segment(std::uint8_t* segment) {
    dma_address.segment = segment;
}

void cpdos_set_dma_offset(std::uint16_t offset) {
    dma_address.offset = offset;
}

int cpdos_free_space(int drive) {
    if (dma_address.segment == nullptr) return 0xFF;  // nowhere to put the count
    std::uint64_t available = 0;
    std::uint64_t total = 0;
    bool exists = drive_space(drive, available, total);
    if (dos_disk_free image{}; is_image_drive(drive) && image_disk_free(drive, image) != 0xFFFF) {
        exists = true;
        available = static_cast<std::uint64_t>(image.free_clusters) * image.sectors_per_cluster *
                    image.bytes_per_sector;
    }
    std::uint64_t records = exists ? available / 128 : 0;
    if (records > MAX_RECORDS) records = MAX_RECORDS;
    std::uint8_t* area = dma_address.segment + dma_address.offset;
    for (int i = 0; i < 3; ++i) area[i] = static_cast<std::uint8_t>(records >> (8 * i));
    return exists ? 0 : 0xFF;
}
