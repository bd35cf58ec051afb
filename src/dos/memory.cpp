// Conventional memory (48h/49h) on the host: a simulated pool of paragraphs,
// AMBL_MEMORY free bytes (default 256 KB), handed out first-fit. Each block is
// real zeroed memory of its own, so the sanitizers see an overrun of a block.
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"
#include "dos/layer.h"

namespace {

constexpr unsigned PARAGRAPH = 16;
constexpr unsigned long DEFAULT_POOL_BYTES = 256UL * 1024;
// The most a real-mode DOS can offer: 640 KB of conventional memory.
constexpr unsigned long MAX_POOL_BYTES = 640UL * 1024;
// Segment of the first free paragraph, above where the program would lie.
constexpr unsigned FIRST_SEGMENT = 0x1000;

struct memory_block {
    unsigned segment;
    unsigned paragraphs;
    std::vector<std::uint8_t> data;
};

struct memory_pool {
    unsigned paragraphs = 0;           // size of the pool
    std::vector<memory_block> blocks;  // in segment order
};

memory_pool pool;

// Reads AMBL_MEMORY's form: decimal bytes, or kilobytes with a K suffix.
// False for any other text; a value past conventional memory comes back as
// MAX_POOL_BYTES + 1.
bool parse_pool_bytes(const char* setting, unsigned long& bytes) {
    bytes = 0;
    const char* p = setting;
    for (; *p >= '0' && *p <= '9'; ++p) {
        bytes = bytes * 10 + static_cast<unsigned long>(*p - '0');
        if (bytes > MAX_POOL_BYTES) bytes = MAX_POOL_BYTES + 1;  // keeps the sum from overflowing
    }
    if (p == setting) return false;
    if (*p == 'K' || *p == 'k') {
        bytes = bytes > MAX_POOL_BYTES ? bytes : bytes * 1024;
        ++p;
    }
    if (bytes > MAX_POOL_BYTES) bytes = MAX_POOL_BYTES + 1;
    return *p == '\0';
}

// The pool size of AMBL_MEMORY; the default when it is unset or unusable
// (which start-up refuses first), at most conventional memory.
unsigned long pool_bytes() {
    const char* setting = std::getenv("AMBL_MEMORY");
    unsigned long bytes = 0;
    if (setting == nullptr || *setting == '\0' || !parse_pool_bytes(setting, bytes))
        return DEFAULT_POOL_BYTES;
    return bytes > MAX_POOL_BYTES ? MAX_POOL_BYTES : bytes;
}

}  // namespace

std::string memory_setting_problem(const char* setting) {
    unsigned long bytes = 0;
    if (setting == nullptr || *setting == '\0') return {};
    if (!parse_pool_bytes(setting, bytes))
        return "AMBL_MEMORY: " + quoted_setting(setting) +
               " is not a number of bytes (digits, or digits and K for kilobytes)";
    if (bytes > MAX_POOL_BYTES)
        return "AMBL_MEMORY: " + quoted_setting(setting) +
               " is more than the 655360 bytes (640K) of conventional memory";
    return {};
}

void init_memory() {
    pool.blocks.clear();
    pool.paragraphs = static_cast<unsigned>(pool_bytes() / PARAGRAPH);
}

int dos_allocate(unsigned paragraphs, unsigned& largest) {
    largest = 0;
    unsigned start = FIRST_SEGMENT;  // start of the gap before the block at index
    const unsigned pool_end = FIRST_SEGMENT + pool.paragraphs;
    for (std::size_t index = 0; index <= pool.blocks.size(); ++index) {
        const unsigned gap_end = index < pool.blocks.size() ? pool.blocks[index].segment : pool_end;
        const unsigned gap = gap_end - start;
        if (paragraphs > 0 && gap >= paragraphs) {
            memory_block block{start, paragraphs,
                               std::vector<std::uint8_t>(std::size_t{paragraphs} * PARAGRAPH, 0)};
            pool.blocks.insert(pool.blocks.begin() + static_cast<std::ptrdiff_t>(index),
                               std::move(block));
            return static_cast<int>(start);
        }
        if (gap > largest) largest = gap;
        if (index < pool.blocks.size())
            start = pool.blocks[index].segment + pool.blocks[index].paragraphs;
    }
    return -1;
}

int dos_free(int segment) {
    for (auto it = pool.blocks.begin(); it != pool.blocks.end(); ++it) {
        if (static_cast<int>(it->segment) == segment) {
            pool.blocks.erase(it);
            return 0;
        }
    }
    return -1;
}

std::uint8_t* dos_block(int segment) {
    for (memory_block& block : pool.blocks)
        if (static_cast<int>(block.segment) == segment) return block.data.data();
    return nullptr;
}
