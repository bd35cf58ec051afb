// libFuzzer entry for the squeezer and unsqueezer together: whatever the
// bytes, squeezing them and unsqueezing the result gives them back with the
// name, as a squeezed file and as a method-4 archive member. `make fuzz` runs
// it, the test run replays its corpus.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "squeeze/squeeze.h"

namespace {

// Names as the squeezer is given them: a drive and colon are dropped.
struct name_case {
    const char* given;
    const char* stored;
};
constexpr name_case names[] = {
    {"A.TXT", "A.TXT"},
    {"C:NOTES.DOC", "NOTES.DOC"},
    {"LONGNAME.EXT", "LONGNAME.EXT"},
    {"NOEXT", "NOEXT"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty file is never squeezed: its one-symbol tree has no nodes to store.
    if (size < 2) return 0;
    // The first byte picks the name and the form, the rest is the file.
    const name_case& name = names[data[0] % std::size(names)];
    const bool member = (data[0] & 0x80) != 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);

    const std::vector<std::uint8_t> squeezed = sq_squeeze_bytes(input, name.given, member);
    const sq_unsqueezed back = sq_unsqueeze_bytes(squeezed, member);
    if (back.header_result != SQ_HEADER_OK) __builtin_trap();
    if (back.bytes.size() != input.size()) __builtin_trap();
    if (!input.empty() && std::memcmp(back.bytes.data(), input.data(), input.size()) != 0)
        __builtin_trap();
    // A member carries no checksum of its own (its CRC is in the archive's header).
    if (!member && !back.checksum_ok) __builtin_trap();
    if (back.name != (member ? "" : name.stored)) __builtin_trap();
    // The squeezer writes no date trailer of its own.
    if (back.has_trailer) __builtin_trap();
    return 0;
}
