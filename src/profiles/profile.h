#pragma once
// The terminal profile: escape strings and banner in fixed, patchable fields of
// the program image. Each build links one profile.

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

extern terminal_profile profile;
