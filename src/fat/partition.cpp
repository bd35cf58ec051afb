// Where the FAT volume of an image lies: the whole file, or a partition of its MBR.
#include <vector>

#include "fat/fat_internal.h"

namespace {

constexpr std::uint64_t MBR_SECTOR = 512;  // partition tables count in 512-byte sectors
constexpr int TABLE_AT = 0x1BE;
constexpr int MAX_LOGICAL = 64;  // an extended chain longer than this loops

bool power_of_two(std::uint32_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

// Whether the first 512 bytes of a volume look like a FAT boot sector: a jump,
// then fields a volume could have (mount checks them further).
bool fat_boot_sector(const std::uint8_t* s) {
    if (s[0] != 0xEB && s[0] != 0xE9) return false;
    const std::uint32_t bytes = get16(s + 11);
    const std::uint32_t total = get16(s + 19) != 0 ? get16(s + 19) : get32(s + 32);
    const std::uint32_t fat_size = get16(s + 22) != 0 ? get16(s + 22) : get32(s + 36);
    return bytes >= 512 && bytes <= 4096 && power_of_two(bytes) && power_of_two(s[13]) &&
           get16(s + 14) != 0 && s[16] != 0 && total != 0 && fat_size != 0;
}

bool extended_type(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

struct partition {
    std::uint64_t start = 0;  // in 512-byte sectors
    std::uint64_t count = 0;
    std::uint8_t type = 0;
    bool used() const { return type != 0 && count != 0; }
};

// The partitions of an MBR in DOS's numbering: 1-4 the primary slots, then
// the logical ones in the order of the first extended partition's chain.
// False when the sector is no partition table.
bool read_partitions(fat_device& device, const std::uint8_t* mbr, std::vector<partition>& out) {
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return false;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* e = mbr + TABLE_AT + 16 * i;
        if (e[0] != 0x00 && e[0] != 0x80) return false;  // a boot flag is 0 or 80h
        out.push_back({get32(e + 8), get32(e + 12), e[4]});
    }
    for (int i = 0; i < 4; ++i) {
        if (!out[i].used() || !extended_type(out[i].type)) continue;
        const std::uint64_t extended = out[i].start;
        std::uint64_t link = extended;
        std::uint8_t ebr[512];
        for (int n = 0; n < MAX_LOGICAL; ++n) {
            if (!device.read(link * MBR_SECTOR, ebr, sizeof ebr) || ebr[510] != 0x55 ||
                ebr[511] != 0xAA)
                break;
            const std::uint8_t* own = ebr + TABLE_AT;
            const std::uint8_t* next = own + 16;
            if (own[4] != 0 && get32(own + 12) != 0)
                out.push_back({link + get32(own + 8), get32(own + 12), own[4]});
            if (!extended_type(next[4]) || get32(next + 8) == 0)
                break;  // 0 would point back at the first
            link = extended + get32(next + 8);
        }
        break;  // DOS reads one extended partition
    }
    return true;
}

}  // namespace

std::string fat_find_volume(fat_device& device, int partition_number, fat_location& where) {
    if (partition_number < 0) return "has no partition " + std::to_string(partition_number);
    std::uint8_t first[512];
    if (!device.read(0, first, sizeof first)) return "cannot be read as a disk image";
    std::vector<partition> table;
    const bool whole = fat_boot_sector(first);
    if (whole && partition_number == 0) {
        where = {};
        return {};
    }
    if (whole || !read_partitions(device, first, table)) {
        if (whole)
            return "has no partition " + std::to_string(partition_number) +
                   " (it holds one volume)";
        return "holds neither a FAT volume nor a partition table";
    }
    std::uint8_t boot[512];
    auto holds_fat = [&](const partition& p) {
        return device.read(p.start * MBR_SECTOR, boot, sizeof boot) && fat_boot_sector(boot);
    };
    if (partition_number > 0) {
        const auto index = static_cast<std::size_t>(partition_number - 1);
        if (index >= table.size() || !table[index].used() ||
            (index < 4 && extended_type(table[index].type)))
            return "has no partition " + std::to_string(partition_number);
        if (!holds_fat(table[index]))
            return "partition " + std::to_string(partition_number) + " holds no FAT volume";
        where = {table[index].start * MBR_SECTOR, table[index].count * MBR_SECTOR};
        return {};
    }
    for (const partition& p : table) {
        if (!p.used() || extended_type(p.type) || !holds_fat(p)) continue;
        where = {p.start * MBR_SECTOR, p.count * MBR_SECTOR};
        return {};
    }
    return "has no FAT partition";
}
