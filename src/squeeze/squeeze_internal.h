#pragma once
// Internal to squeeze/ (and its tests): the encoder's byte-at-a-time
// reference pieces, the run-length coder symbol by symbol and the packing of
// one byte at a time, which the bulk coder must match; and the word load the
// bulk coders share.

#include <bit>
#include <cstring>

#include "squeeze/squeeze.h"

// The eight bytes at p as one word, the first in the low bits.
inline std::uint64_t sq_load_word(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// Puts the run-length coder back to its first state (for the second pass).
void sq_rle_reset(sq_encoder_state& encoder);
// The next run-length symbol of the input: 0-255, or -1 after the last.
int sq_rle_next(sq_encoder_state& encoder);
// The next byte of the packed codes, or -1 after the end symbol's last bit.
int sq_next_output_byte(sq_encoder_state& encoder);
// The next byte of the whole squeezed stream: the header, then the packed codes.
int sq_output_byte(sq_encoder_state& encoder);
