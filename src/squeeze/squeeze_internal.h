#pragma once
// Internal to squeeze/ (and its tests): the encoder's byte-at-a-time
// reference pieces, the run-length coder symbol by symbol and the packing of
// one byte at a time, which the bulk coder must match; and the word loads and
// stores the bulk coders share.

#include <bit>
#include <cstring>
#include <span>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "squeeze/squeeze.h"

// The eight bytes at p as one word, the first in the low bits.
inline std::uint64_t sq_load_word(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// The sum of the bytes, modulo 2^32: the check values of both directions.
inline std::uint32_t sq_byte_sum(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    std::uint32_t sum = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, summed into two 64-bit halves.
    __m128i sums = _mm_setzero_si128();
    for (; left >= 16; p += 16, left -= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(block, _mm_setzero_si128()));
    }
    sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
          static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
#endif
    for (; left > 0; ++p, --left) sum += *p;
    return sum;
}

// Stores the four bytes of word at p, the low one first.
inline void sq_store_word32(std::uint8_t* p, std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    std::memcpy(p, &word, sizeof word);
}

// Puts the run-length coder back to its first state (for the second pass).
void sq_rle_reset(sq_encoder_state& encoder);
// The next run-length symbol of the input: 0-255, or -1 after the last.
int sq_rle_next(sq_encoder_state& encoder);
// The next byte of the packed codes, or -1 after the end symbol's last bit.
int sq_next_output_byte(sq_encoder_state& encoder);
// The next byte of the whole squeezed stream: the header, then the packed codes.
int sq_output_byte(sq_encoder_state& encoder);
