// libFuzzer entry for the user.DOSATTRIB values read from host files (our hex
// text or Samba's record) and for updating them; `make fuzz` runs it, the test
// run replays its corpus.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/attributes.h"
#include "dos/dos.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr int ours = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY | ATTR_ARCHIVE;
    const std::span<const std::uint8_t> value(data, size);
    const int found = attributes_in_value(value);
    if (found < -1 || (found > 0 && (found & ~ours) != 0)) __builtin_trap();
    // Whatever the file held, what we store reads back as what we stored,
    // and it is never more than the old value and our text.
    for (const int bits : {0, ATTR_ARCHIVE, ours, size > 0 ? data[0] & ours : ATTR_HIDDEN}) {
        const std::vector<std::uint8_t> stored = value_with_attributes(value, bits);
        if (attributes_in_value(stored) != bits) __builtin_trap();
        if (stored.size() > size + 16) __builtin_trap();
    }
    return 0;
}
