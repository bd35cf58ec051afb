// libFuzzer entry for the key decoder; `make fuzz` runs it, the test run replays its corpus.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "dos/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the erase character, the rest are the keys typed.
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::vector<int> keys = decode_keys(bytes, data[0] & 0x7F);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] < 0 || keys[i] > 0xFF) __builtin_trap();
        // An extended key always comes whole: the 0 and its scan code.
        if (keys[i] == 0) {
            if (i + 1 >= keys.size()) __builtin_trap();
            ++i;
            continue;
        }
        // A UTF-8 character is dropped whole: no byte that starts one is a key.
        if (keys[i] >= 0xC2 && keys[i] <= 0xF4) __builtin_trap();
    }
    return 0;
}
