// libFuzzer entry for the ARC code: the first byte picks a method 1-9 for the
// rest as a member's packed data, unpacked as the copy command and as the
// viewer read it; the whole input is also read as an archive and each member
// it lists is unpacked from it as the program reads it. `make fuzz` runs it,
// the test run replays its corpus.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "arc/arc.h"
#include "squeeze/squeeze.h"

namespace {

// Both paths give the same bytes unless a decoder gave up half-way.
void check_paths(const unpacked_member& copied, const std::vector<std::uint8_t>& viewed) {
    if (copied.result == UNPACK_WRITE_FAILED) __builtin_trap();
    if (copied.failure == DECODE_OK && member_decoder.failure == DECODE_OK &&
        viewed != copied.bytes) {
        __builtin_trap();
    }
}

void check_state() {
    if (member_decoder.stack_count < 0 || member_decoder.stack_count >= STRING_STACK_SIZE)
        __builtin_trap();
    if (member_decoder.lzw.code_bits > 13 || member_decoder.lzw.next_code > LZW_TABLE_SIZE)
        __builtin_trap();
}

void check_member(int method, std::span<const std::uint8_t> packed) {
    // The squeezed decoder keeps its last byte from one stream to the next, as
    // the program does, so a damaged member that opens with a repeat depends on
    // what was read before: both paths start from the same byte.
    sq_decoder.last_byte = 0;
    const unpacked_member copied = unpack_member_bytes(method, packed, 0);
    check_state();
    sq_decoder.last_byte = 0;
    check_paths(copied, read_member_bytes(method, packed));
}

// A listed member as the program reads it: from the archive, which goes on
// past its data, bounded by its header's sizes.
void check_listed(std::span<const std::uint8_t> archive, const archive_member& m) {
    sq_decoder.last_byte = 0;
    const unpacked_member copied = unpack_archive_member(archive, m);
    check_state();
    if (copied.bytes.size() > static_cast<std::uint32_t>(m.header.unpacked_size)) __builtin_trap();
    sq_decoder.last_byte = 0;
    check_paths(copied, read_archive_member(archive, m));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    if (size > 0) check_member(1 + data[0] % MAX_METHOD, input.subspan(1));
    const archive_listing listing = read_archive_bytes(input);
    if (listing.members.size() > static_cast<std::size_t>(MAX_MEMBERS)) __builtin_trap();
    for (const archive_member& m : listing.members) {
        if (m.header.method < 1 || m.header.method > MAX_METHOD) __builtin_trap();
        if (m.header.name[MEMBER_NAME_SIZE] != 0) __builtin_trap();
        check_listed(input, m);
    }
    return 0;
}
