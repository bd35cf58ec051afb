// libFuzzer entry for the FAT volume code: the input is the start of a disk
// image (the rest reads as zeros, up to 4 MiB). The target finds the volume
// (whole, or a partition), lists the tree, reads every file, then writes,
// renames and deletes, and flushes; `make fuzz` runs it, the test run
// replays its corpus.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fat/fat.h"

namespace {

constexpr std::uint64_t IMAGE_LIMIT = 40 << 20;  // bounds every volume, so every walk stays short
constexpr std::uint64_t BLOCK = 512;  // the volume reads and writes whole 512-byte multiples
constexpr int MAX_DIRECTORIES = 64;
constexpr int MAX_ENTRIES = 2048;
constexpr std::uint32_t MAX_READ = 256 * 1024;
constexpr char HOLES_MARK[8] = {'F', 'A', 'T', 'H', 'O', 'L', 'E', 'S'};
constexpr int MAX_HOLES = 4;

std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) |
           (static_cast<std::uint32_t>(p[3]) << 24);
}

// The image the input describes: its bytes, then zeros up to the limit. An
// input that starts with "FATHOLES", a count (up to 4) and that many pairs of
// 32-bit image offset and length has runs of zeros put in at those offsets,
// so a FAT32 volume with its large FATs fits in a small input. Writes go to
// blocks of their own.
class fuzz_device : public fat_device {
   public:
    fuzz_device(const std::uint8_t* data, std::size_t size) {
        std::uint64_t at = 0;
        if (size >= 9 && std::memcmp(data, HOLES_MARK, sizeof HOLES_MARK) == 0) {
            const int holes = std::min<int>(data[8], MAX_HOLES);
            std::size_t used = 9;
            for (int i = 0; i < holes && size - used >= 8; ++i, used += 8) {
                const std::uint64_t hole_at = get32(data + used);
                const std::uint64_t hole_length = get32(data + used + 4);
                if (hole_at < at) break;  // holes in increasing order only
                holes_.push_back({hole_at, hole_length});
                at = hole_at + hole_length;
            }
            data += used;
            size -= used;
        }
        input_ = data;
        size_ = size;
    }
    bool read(std::uint64_t offset, std::uint8_t* data, std::size_t length) override {
        return each_block(
            offset, length,
            [&](std::uint64_t block, std::size_t within, std::size_t done, std::size_t part) {
                if (const auto written = blocks_.find(block); written != blocks_.end())
                    std::memcpy(data + done, written->second.data() + within, part);
                else
                    for (std::size_t i = 0; i < part; ++i)
                        data[done + i] = input_byte(offset + done + i);
            });
    }
    bool write(std::uint64_t offset, const std::uint8_t* data, std::size_t length) override {
        return each_block(
            offset, length,
            [&](std::uint64_t block, std::size_t within, std::size_t done, std::size_t part) {
                auto [kept, fresh] = blocks_.try_emplace(block);
                if (fresh) read(block * BLOCK, kept->second.data(), BLOCK);
                std::memcpy(kept->second.data() + within, data + done, part);
            });
    }
    bool flush() override { return true; }

   private:
    // Calls use(block, offset in it, bytes done before, bytes in it) for each
    // block the range touches; false for a range past the limit.
    template <typename Use>
    static bool each_block(std::uint64_t offset, std::size_t length, Use use) {
        if (offset > IMAGE_LIMIT || length > IMAGE_LIMIT - offset) return false;
        for (std::size_t done = 0; done < length;) {
            const std::uint64_t within = (offset + done) % BLOCK;
            const auto part =
                static_cast<std::size_t>(std::min<std::uint64_t>(length - done, BLOCK - within));
            use((offset + done) / BLOCK, static_cast<std::size_t>(within), done, part);
            done += part;
        }
        return true;
    }
    struct hole {
        std::uint64_t at, length;
    };
    // The byte at an image offset: zeros in a hole, else the input's next byte.
    std::uint8_t input_byte(std::uint64_t offset) const {
        std::uint64_t skipped = 0;
        for (const hole& h : holes_) {
            if (offset < h.at) break;
            if (offset < h.at + h.length) return 0;
            skipped += h.length;
        }
        const std::uint64_t at = offset - skipped;
        return at < size_ ? input_[at] : 0;
    }
    const std::uint8_t* input_ = nullptr;
    std::size_t size_ = 0;
    std::vector<hole> holes_;
    std::map<std::uint64_t, std::array<std::uint8_t, BLOCK>> blocks_;
};

// Lists the tree breadth first and reads what it finds; returns a file's path.
std::string walk(fat_volume& volume) {
    std::vector<std::string> directories{""};
    std::string some_file;
    int entries = 0;
    std::uint32_t read_total = 0;
    std::vector<std::uint8_t> block(4096);
    for (std::size_t d = 0; d < directories.size() && entries < MAX_ENTRIES; ++d) {
        fat_search search;
        fat_entry entry;
        const std::string prefix = directories[d];
        for (fat_status status = volume.find_first(prefix + "*.*", 0x16, search, entry);
             status == fat_status::ok && entries < MAX_ENTRIES;
             status = volume.find_next(search, entry)) {
            ++entries;
            if (entry.name == "." || entry.name == "..") continue;
            const std::string path = prefix + entry.name;
            if ((entry.attributes & FAT_DIRECTORY) != 0) {
                if (directories.size() < MAX_DIRECTORIES) directories.push_back(path + "\\");
                continue;
            }
            if (some_file.empty()) some_file = path;
            fat_file file;
            if (volume.open(path, fat_open_mode::read, file) != fat_status::ok) continue;
            std::uint32_t done = 0;
            while (read_total < MAX_READ &&
                   volume.read(file, block.data(), static_cast<std::uint32_t>(block.size()),
                               done) == fat_status::ok &&
                   done > 0)
                read_total += done;
            volume.close(file);
        }
    }
    fat_search search;
    fat_entry entry;
    volume.find_first("*.*", FAT_VOLUME, search, entry);
    volume.label();
    volume.free_space();
    return some_file;
}

void change(fat_volume& volume, const std::string& some_file) {
    const std::string text(3000, 'f');
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    fat_file file;
    std::uint32_t done = 0;
    if (volume.create("FUZZ.TXT", 0, file) == fat_status::ok) {
        volume.write(file, bytes, static_cast<std::uint32_t>(text.size()), done);
        file.position = 100;
        volume.write(file, nullptr, 0, done);
        volume.close(file);
    }
    volume.make_dir("FUZZDIR");
    if (volume.create("FUZZDIR\\A.TXT", FAT_HIDDEN, file) == fat_status::ok) {
        volume.write(file, bytes, 700, done);
        volume.close(file);
    }
    volume.rename("FUZZ.TXT", "FUZZDIR\\B.TXT");
    if (!some_file.empty()) {
        if (volume.open(some_file, fat_open_mode::read_write, file) == fat_status::ok) {
            file.position = 10;
            volume.write(file, bytes, 2000, done);
            volume.close(file);
        }
        volume.set_attributes(some_file, 0);
        volume.rename(some_file, "FUZZDIR\\MOVED");
        volume.remove("FUZZDIR\\MOVED");
    }
    volume.remove("FUZZDIR\\A.TXT");
    volume.remove("FUZZDIR\\B.TXT");
    volume.remove_dir("FUZZDIR");
    volume.flush();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_device device(data, size);
    for (const int partition : {0, 5}) {
        fat_location where;
        if (!fat_find_volume(device, partition, where).empty()) continue;
        if (where.offset >= IMAGE_LIMIT) continue;
        where.length = std::min(where.length, IMAGE_LIMIT - where.offset);
        fat_volume volume(device, where, partition == 0);
        if (!volume.ok()) continue;
        const std::string some_file = walk(volume);
        if (partition == 0) {
            change(volume, some_file);
            walk(volume);
        }
    }
    return 0;
}
