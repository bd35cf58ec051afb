#pragma once
// The terminal profile: escape strings and banner in fixed, patchable fields of
// the program image. Each build links one profile.

#include <cstddef>
#include <string_view>

// Element 0 of each pair is used on plain DOS, element 1 under Concurrent PC DOS.
// Every field holds its string, a NUL, blank filler, and a NUL as last byte.
struct terminal_profile {
    char marker[16];  // "Profile Start->" and a NUL, so patch tools find the block
    char reverse_on[2][11];
    char reverse_off[2][11];
    char clear_plain[11];
    char clear_concurrent[12];
    char banner_format[32];  // one %s: the version text
};
static_assert(sizeof(terminal_profile) == 16 + 44 + 11 + 12 + 32);

extern terminal_profile profile;
// The name of the build ("ambl" or "ambrel"), for its usage and version texts.
extern const char PROGRAM_NAME[];

inline constexpr char PROFILE_MARKER[] = "Profile Start->";

// Fills a field: the text, a NUL, blanks, and a NUL as last byte.
template <std::size_t N>
constexpr void fill_profile_field(char (&field)[N], std::string_view text) {
    if (text.size() > N - 1) throw "profile string longer than its field";  // compile-time only
    for (std::size_t i = 0; i < N; ++i) {
        if (i < text.size())
            field[i] = text[i];
        else if (i == text.size() || i == N - 1)
            field[i] = 0;
        else
            field[i] = ' ';
    }
}

// A whole profile; the Concurrent elements are the VT52-style strings in every build.
constexpr terminal_profile make_profile(std::string_view reverse_on, std::string_view reverse_off,
                                        std::string_view clear, std::string_view banner) {
    terminal_profile p{};
    fill_profile_field(p.marker, PROFILE_MARKER);
    fill_profile_field(p.reverse_on[0], reverse_on);
    fill_profile_field(p.reverse_on[1], "\x1bp");
    fill_profile_field(p.reverse_off[0], reverse_off);
    fill_profile_field(p.reverse_off[1], "\x1bq");
    fill_profile_field(p.clear_plain, clear);
    fill_profile_field(p.clear_concurrent, "\033E");
    fill_profile_field(p.banner_format, banner);
    return p;
}
