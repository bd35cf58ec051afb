// The member headers of an archive: what the first bytes announce, the fields
// that follow, the listing's texts and percentages, and the member list read
// the way a zoom reads it.
#include <cstring>

#include "arc/arc_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "arc/arc_tables.h"

namespace {

std::uint16_t word_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t long_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(word_at(bytes, at)) |
           (static_cast<std::uint32_t>(word_at(bytes, at + 2)) << 16);
}

}  // namespace

int classify_header_start(std::uint8_t mark, std::uint8_t method) {
    if (mark != ARC_MARK) return HEADER_NOT_ARCHIVE;
    if (method > MAX_METHOD) return HEADER_UNKNOWN_METHOD;
    if (method == 0) return HEADER_END;
    return HEADER_MEMBER;
}

int header_fields_size(int method) {
    return method == 1 ? OLD_HEADER_FIELDS_SIZE : HEADER_FIELDS_SIZE;
}

void decode_header_fields(int method, std::span<const std::uint8_t> fields, member_header& header) {
    // A short span (never given by the readers here) leaves the header empty.
    header = member_header{};
    header.method = static_cast<std::uint8_t>(method);
    if (fields.size() < static_cast<std::size_t>(header_fields_size(method))) return;
    // The name is the text up to its first NUL, all 13 bytes when there is none.
    std::memcpy(header.name, fields.data(), MEMBER_NAME_SIZE);
    header.name[MEMBER_NAME_SIZE] = 0;
    header.packed_size = long_at(fields, 13);
    header.date = word_at(fields, 17);
    header.time = word_at(fields, 19);
    header.crc = word_at(fields, 21);
    // A method-1 member is stored as it is: its length is its packed size.
    header.unpacked_size = method == 1 ? static_cast<std::int32_t>(header.packed_size)
                                       : static_cast<std::int32_t>(long_at(fields, 23));
}

const char* stowage_text(int method) {
    return method >= 1 && method <= MAX_METHOD ? stowage_texts[method] : stowage_texts[0];
}

int member_sf(std::uint32_t packed_size, std::int32_t unpacked_size) {
    if (unpacked_size <= 0) return 100;
    // Only the low 32 bits of the product count, read as a signed number.
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(packed_size * 100U));
    // The subtraction wraps in 32 bits too (a damaged header can ask for it).
    const auto quotient = static_cast<std::uint32_t>(product / unpacked_size);
    return static_cast<std::int16_t>(100U - quotient);
}

namespace {

// Bytes added to the register eight at a time: it reaches only the first two.
unsigned crc16_tables(unsigned crc, const std::uint8_t* p, std::size_t left) {
    const auto& t = crc_tables8;
    for (; left >= 8; left -= 8, p += 8) {
        crc = t[7][(crc ^ p[0]) & 0xFF] ^ t[6][((crc >> 8) ^ p[1]) & 0xFF] ^ t[5][p[2]] ^
              t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; left > 0; --left, ++p) crc = (crc >> 8) ^ crc_table[(crc ^ *p) & 0xFF];
    return crc;
}

#if defined(__x86_64__)
// The factor that moves a 64-bit half whose last bit lies `distance` bits
// before the end of the data to the end, reduced by the CRC polynomial
// x^16 + x^15 + x^2 + 1, in the bit order of a carry-less multiply of the
// reflected bytes: x^(distance - 1) mod P times x, term x^d at bit 64 - d.
constexpr std::uint64_t fold_factor(int distance) {
    unsigned r = 1;
    for (int i = 0; i < distance - 1; ++i) {
        r <<= 1;
        if ((r & 0x10000) != 0) r ^= 0x18005;
    }
    r <<= 1;
    std::uint64_t factor = 0;
    for (int d = 1; d <= 16; ++d)
        if ((r >> d & 1) != 0) factor |= std::uint64_t{1} << (64 - d);
    return factor;
}

// A lane moved to the end of the next one's bytes, added to them.
__attribute__((target("pclmul,sse4.1"))) __m128i fold(__m128i lane, __m128i factors, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, factors, 0x00),
                                       _mm_clmulepi64_si128(lane, factors, 0x11)),
                         next);
}

__m128i load(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Four 16-byte lanes of a run, in order, folded into one, the rest of the
// run (left bytes from p) folded in 16 bytes a step, and its last bytes
// taken by the tables.
__attribute__((target("pclmul,sse4.1"))) unsigned crc16_fold_end(__m128i a, __m128i b, __m128i c,
                                                                 __m128i d, const std::uint8_t* p,
                                                                 std::size_t left) {
    constexpr std::uint64_t f128 = fold_factor(128), f192 = fold_factor(192);
    const __m128i by128 =
        _mm_set_epi64x(static_cast<long long>(f128), static_cast<long long>(f192));
    __m128i x = fold(fold(fold(a, by128, b), by128, c), by128, d);
    for (; left >= 16; left -= 16, p += 16) x = fold(x, by128, load(p));
    alignas(16) std::uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
    return crc16_tables(crc16_tables(0, last, sizeof last), p, left);
}

// Long runs are folded 64 bytes a step in four 16-byte lanes with carry-less
// multiplies down to 16 bytes whose CRC is the CRC of the whole run (the
// register starts as zero, so the bytes' leading zeros add nothing); the
// register's value enters as a change of the first two bytes.
__attribute__((target("pclmul,sse4.1"))) unsigned crc16_folded(unsigned crc, const std::uint8_t* p,
                                                               std::size_t left) {
    constexpr std::uint64_t f512 = fold_factor(512), f576 = fold_factor(576);
    const __m128i by512 =
        _mm_set_epi64x(static_cast<long long>(f512), static_cast<long long>(f576));
    __m128i a = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i b = load(p + 16);
    __m128i c = load(p + 32);
    __m128i d = load(p + 48);
    p += 64;
    left -= 64;
    for (; left >= 64; left -= 64, p += 64) {
        a = fold(a, by512, load(p));
        b = fold(b, by512, load(p + 16));
        c = fold(c, by512, load(p + 32));
        d = fold(d, by512, load(p + 48));
    }
    return crc16_fold_end(a, b, c, d, p, left);
}

// A lane of four moved 256 bytes on (by2048), or 64 (by512), and added to next.
__attribute__((target("avx512f,vpclmulqdq"))) __m512i fold4(__m512i lanes, __m512i factors,
                                                            __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lanes, factors, 0x00),
                                     _mm512_clmulepi64_epi128(lanes, factors, 0x11), next, 0x96);
}

__attribute__((target("avx512f,vpclmulqdq"))) __m512i load4(const std::uint8_t* at) {
    return _mm512_loadu_si512(at);
}

// The factors of a fold (fold_factor's of the high and the low half) for each of four lanes.
__attribute__((target("avx512f"))) __m512i factors4(std::uint64_t high, std::uint64_t low) {
    const auto h = static_cast<long long>(high);
    const auto l = static_cast<long long>(low);
    return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

// The same folding where the processor multiplies four lanes at once: 256
// bytes a step in four registers of four lanes, then down to one register,
// and its four lanes on as crc16_folded's.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1"))) unsigned crc16_folded_wide(
    unsigned crc, const std::uint8_t* p, std::size_t left) {
    constexpr std::uint64_t f2048 = fold_factor(2048), f2112 = fold_factor(2112);
    constexpr std::uint64_t f512 = fold_factor(512), f576 = fold_factor(576);
    const __m512i by2048 = factors4(f2048, f2112);
    const __m512i by512 = factors4(f512, f576);
    __m512i a = _mm512_xor_si512(load4(p),
                                 _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m512i b = load4(p + 64);
    __m512i c = load4(p + 128);
    __m512i d = load4(p + 192);
    p += 256;
    left -= 256;
    for (; left >= 256; left -= 256, p += 256) {
        a = fold4(a, by2048, load4(p));
        b = fold4(b, by2048, load4(p + 64));
        c = fold4(c, by2048, load4(p + 128));
        d = fold4(d, by2048, load4(p + 192));
    }
    const __m512i x = fold4(fold4(fold4(a, by512, b), by512, c), by512, d);
    alignas(64) std::uint8_t lanes[64];
    _mm512_store_si512(lanes, x);
    return crc16_fold_end(load(lanes), load(lanes + 16), load(lanes + 32), load(lanes + 48), p,
                          left);
}

const bool folding = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}();
const bool folding_wide = [] {
    __builtin_cpu_init();
    return folding && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
}();
#endif

}  // namespace

std::uint16_t crc16_update(std::uint16_t check_word, std::span<const std::uint8_t> bytes) {
    unsigned crc = check_word;
#if defined(__x86_64__)
    if (folding_wide && bytes.size() >= 1024)
        crc = crc16_folded_wide(crc, bytes.data(), bytes.size());
    else if (folding && bytes.size() >= 256)
        crc = crc16_folded(crc, bytes.data(), bytes.size());
    else
#endif
        crc = crc16_tables(crc, bytes.data(), bytes.size());
    return static_cast<std::uint16_t>(crc);
}

int read_member_header(const archive_reader& reader, member_header& header) {
    std::uint8_t start[HEADER_START_SIZE];
    if (reader.read(reader.context, start, sizeof start) < static_cast<long>(sizeof start))
        return HEADER_END;
    const int kind = classify_header_start(start[0], start[1]);
    if (kind != HEADER_MEMBER) {
        header.method = start[1];
        return kind;
    }
    std::uint8_t fields[HEADER_FIELDS_SIZE];
    const int size = header_fields_size(start[1]);
    // An archive that ends inside a header ends the list without a message.
    if (reader.read(reader.context, fields, static_cast<unsigned>(size)) < size) return HEADER_END;
    decode_header_fields(start[1], std::span(fields, static_cast<std::size_t>(size)), header);
    return HEADER_MEMBER;
}

archive_listing read_archive_directory(const archive_reader& reader) {
    archive_listing listing;
    std::uint32_t position = 0;
    while (listing.members.size() < static_cast<std::size_t>(MAX_MEMBERS)) {
        archive_member member{};
        const int kind = read_member_header(reader, member.header);
        if (kind != HEADER_MEMBER) {
            listing.stop = kind;
            listing.stop_method = member.header.method;
            break;
        }
        // Positions are added up as the headers are read, in 32 bits.
        position += HEADER_START_SIZE + header_fields_size(member.header.method);
        member.data_offset = position;
        position += member.header.packed_size;
        listing.members.push_back(member);
        if (!reader.skip(reader.context, member.header.packed_size)) break;
    }
    return listing;
}
