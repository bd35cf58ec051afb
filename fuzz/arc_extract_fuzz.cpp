// libFuzzer entry for the ARC code: the first byte picks a method 1-9 for the
// rest as a member's packed data, unpacked as the copy command and as the
// viewer read it, and again with every LZW string walked through the table
// instead of copied; the whole input is also read as an archive and each
// member it lists is unpacked from it as the program reads it. `make fuzz`
// runs it, the test run replays its corpus. Every reading has a decoder of
// its own.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "arc/arc_internal.h"

namespace {

// Both paths give the same bytes unless a decoder gave up half-way (the copy
// then leaves the last area unwritten).
void check_paths(const unpacked_member& copied, const member_decoder_state& viewer,
                 const std::vector<std::uint8_t>& viewed) {
    if (copied.result == UNPACK_WRITE_FAILED) __builtin_trap();
    if (copied.failure == DECODE_OK && member_failure(viewer) == DECODE_OK &&
        viewed != copied.bytes) {
        __builtin_trap();
    }
}

void check_state(const member_decoder_state& d) {
    if (d.stack_count < 0 || d.stack_count >= STRING_STACK_SIZE) __builtin_trap();
    if (d.lzw.code_bits > 13 || d.lzw.next_code > LZW_TABLE_SIZE) __builtin_trap();
}

// Copying a string gives what walking it gives, and stops where it stops.
void check_walked(const unpacked_member& copied, const unpacked_member& walked) {
    if (copied.result != walked.result || copied.failure != walked.failure ||
        copied.failure_value != walked.failure_value || copied.bytes != walked.bytes) {
        __builtin_trap();
    }
}

void check_member(int method, std::span<const std::uint8_t> packed) {
    const member_decoder_ptr copier = make_member_decoder();
    const unpacked_member copied =
        unpack_member_bytes(method, packed, 0, NO_UNPACKED_BOUND, copier.get());
    check_state(*copier);
    const member_decoder_ptr walker = make_member_decoder();
    walker->copy_strings = false;
    check_walked(copied, unpack_member_bytes(method, packed, 0, NO_UNPACKED_BOUND, walker.get()));
    const member_decoder_ptr viewer = make_member_decoder();
    check_paths(copied, *viewer,
                read_member_bytes(method, packed, NO_UNPACKED_BOUND, viewer.get()));
}

// A listed member as the program reads it: from the archive, which goes on
// past its data, bounded by its header's sizes.
void check_listed(std::span<const std::uint8_t> archive, const archive_member& m) {
    const member_decoder_ptr copier = make_member_decoder();
    const unpacked_member copied = unpack_archive_member(archive, m, copier.get());
    check_state(*copier);
    if (copied.bytes.size() > static_cast<std::uint32_t>(m.header.unpacked_size)) __builtin_trap();
    const member_decoder_ptr viewer = make_member_decoder();
    check_paths(copied, *viewer, read_archive_member(archive, m, viewer.get()));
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
