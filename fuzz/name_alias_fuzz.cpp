// libFuzzer entry for the 8.3 names host names are shown as; `make fuzz` runs
// it, the test run replays its corpus.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "dos/layer.h"

namespace {

// What DOS accepts in a name: the letters, digits and these marks.
bool valid_83_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("$%'`-@{}~!#()&_^", c) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Host names are at most 255 bytes and hold no NUL or slash.
    const std::string_view host(reinterpret_cast<const char*>(data), size > 255 ? 255 : size);
    if (host.empty() || host.find('\0') != std::string_view::npos ||
        host.find('/') != std::string_view::npos)
        return 0;
    const std::string shown = shown_name(host);
    // Every shown name is an 8.3 name DOS accepts: 1-8 characters, an optional
    // dot and 1-3 more, all of them valid (never a byte with bit 7 set).
    const std::size_t dot = shown.find('.');
    const std::string_view base = std::string_view(shown).substr(0, dot);
    const std::string_view ext =
        dot == std::string::npos ? std::string_view() : std::string_view(shown).substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) __builtin_trap();
    if (dot != std::string::npos && ext.empty()) __builtin_trap();
    for (char c : base)
        if (!valid_83_char(c)) __builtin_trap();
    for (char c : ext)
        if (!valid_83_char(c)) __builtin_trap();
    if (!valid_dos_name(shown)) __builtin_trap();
    // The name depends only on the host name.
    if (shown_name(host) != shown) __builtin_trap();
    return 0;
}
