// A member's bytes by its method, filled into blocks: the run-length layer
// over the packed or decoded bytes, the unpacking of a whole member through
// an output area with its CRC-16, the viewer's byte-at-a-time reading over
// the same blocks, and the one-call entries over bytes in memory.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "arc/arc_internal.h"

namespace {

bool is_byte(int c) {
    return c >= 0 && c <= 255;
}

// Moves plain bytes from in to out sixteen or eight at a time while both
// hold as many more, up to the first marker: the bytes moved (up to fifteen
// past them are written too, inside out).
std::size_t move_plain_words(const std::uint8_t* in, std::size_t in_left, std::uint8_t* out,
                             std::size_t out_left) {
    std::size_t moved = 0;
#if defined(__SSE2__)
    const __m128i marker = _mm_set1_epi8(static_cast<char>(RLE_MARK));
    while (in_left - moved >= 16 && out_left - moved >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + moved));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + moved), bytes);
        const auto marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, marker)));
        if (marks != 0) return moved + static_cast<std::size_t>(std::countr_zero(marks));
        moved += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101;
        while (in_left - moved >= 8 && out_left - moved >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, in + moved, sizeof word);
            std::memcpy(out + moved, &word, sizeof word);
            // The lowest byte of word that is the marker has its top bit set here.
            const std::uint64_t x = word ^ (ones * RLE_MARK);
            const std::uint64_t marks = (x - ones) & ~x & (ones * 0x80);
            if (marks != 0) return moved + static_cast<std::size_t>(std::countr_zero(marks) / 8);
            moved += 8;
        }
    }
    return moved;
}

// Expands the bytes of in through the run-length layer into out from count
// on, as far as room allows (copies owed from before come first): the bytes
// of in used.
std::size_t expand_runs(rle_state& state, std::span<const std::uint8_t> in, std::uint8_t* out,
                        std::size_t room, std::size_t& filled) {
    // The state is kept in locals meanwhile: the output's bytes could alias it.
    rle_state r = state;
    std::size_t count = filled;
    std::size_t at = 0;
    for (;;) {
        if (r.owed > 0) {
            const std::size_t n = std::min<std::size_t>(r.owed, room - count);
            std::memset(out + count, r.remembered, n);
            count += n;
            r.owed -= static_cast<unsigned>(n);
            if (r.owed > 0) break;
        }
        if (at == in.size() || count == room) break;
        if (r.marker) {
            r.marker = false;
            const std::uint8_t n = in[at++];
            // The pair 90h 0 is the byte 90h and leaves the remembered byte
            // as it was; a count of 1 adds nothing.
            if (n == 0) {
                out[count++] = RLE_MARK;
                continue;
            }
            const unsigned copies = n - 1u;
            const std::size_t now = std::min<std::size_t>(copies, room - count);
            std::memset(out + count, r.remembered, now);
            count += now;
            r.owed = copies - static_cast<unsigned>(now);
            continue;
        }
        // Plain bytes up to the next marker, which is then taken too.
        const std::uint8_t* start = in.data() + at;
        const std::size_t moved =
            move_plain_words(start, in.size() - at, out + count, room - count);
        if (moved > 0) {
            count += moved;
            at += moved;
            r.remembered = start[moved - 1];
            if (at < in.size() && in[at] == RLE_MARK && count < room) {
                r.marker = true;
                ++at;
            }
            continue;
        }
        const auto* found =
            static_cast<const std::uint8_t*>(std::memchr(start, RLE_MARK, in.size() - at));
        const std::size_t before =
            found != nullptr ? static_cast<std::size_t>(found - start) : in.size() - at;
        const std::size_t plain = std::min(before, room - count);
        std::memcpy(out + count, start, plain);
        count += plain;
        at += plain;
        if (plain > 0) r.remembered = start[plain - 1];
        if (plain == before && found != nullptr) {
            r.marker = true;
            ++at;
        }
    }
    state = r;
    filled = count;
    return at;
}

// The member's packed bytes held ready in the window, no more than are left.
std::span<const std::uint8_t> packed_ready(const member_decoder_state& d) {
    if (!d.window.present()) return {};
    const std::span<const std::uint8_t> ready = d.window.ready();
    return ready.first(std::min<std::size_t>(ready.size(), d.member_remaining));
}

// Takes count of them from the window.
void packed_take(member_decoder_state& d, std::size_t count) {
    d.window.take(count);
    d.member_remaining -= static_cast<std::uint32_t>(count);
}

// Methods 1 and 2: the packed bytes themselves, in blocks where the window
// holds them and byte by byte where the input must read on.
std::size_t fill_packed(member_decoder_state& d, std::span<std::uint8_t> out) {
    std::size_t count = 0;
    while (count < out.size()) {
        const std::span<const std::uint8_t> block = packed_ready(d);
        if (!block.empty()) {
            const std::size_t n = std::min(block.size(), out.size() - count);
            std::memcpy(out.data() + count, block.data(), n);
            packed_take(d, n);
            count += n;
            continue;
        }
        const int c = get_packed_byte(d);
        if (!is_byte(c)) break;
        out[count++] = static_cast<std::uint8_t>(c);
    }
    return count;
}

// Method 3: the packed bytes through the run-length layer.
std::size_t fill_packed_runs(member_decoder_state& d, std::span<std::uint8_t> out) {
    std::size_t count = 0;
    const std::size_t room = out.size();
    for (;;) {
        expand_runs(d.rle, {}, out.data(), room, count);
        if (count == room) return count;
        const std::span<const std::uint8_t> block = packed_ready(d);
        if (!block.empty()) {
            packed_take(d, expand_runs(d.rle, block, out.data(), room, count));
            continue;
        }
        const int c = get_packed_byte(d);
        if (!is_byte(c)) return count;
        const auto byte = static_cast<std::uint8_t>(c);
        expand_runs(d.rle, {&byte, 1}, out.data(), room, count);
    }
}

// Methods 6-8: the decoder's blocks through the run-length layer, whose rule
// runs across them (a marker ending one takes its count from the next; one
// left without its count is dropped). The remembered byte starts at 0.
template <class Decode>
std::size_t fill_decoded_runs(member_decoder_state& d, std::span<std::uint8_t> out, Decode decode) {
    std::size_t count = 0;
    const std::size_t room = out.size();
    for (;;) {
        expand_runs(d.rle, {}, out.data(), room, count);
        if (count == room) return count;
        if (d.staged_at == d.staged_count) {
            if (d.staged_ended) return count;
            d.staged_count = decode(d, std::span<std::uint8_t>(d.staged));
            d.staged_at = 0;
            d.staged_ended = d.staged_count < STAGED_SIZE;
            continue;
        }
        d.staged_at += expand_runs(d.rle, {d.staged + d.staged_at, d.staged_count - d.staged_at},
                                   out.data(), room, count);
    }
}

std::size_t fill_method(member_decoder_state& d, std::span<std::uint8_t> out) {
    switch (d.method) {
        case 3:
            return fill_packed_runs(d, out);
        case 4:
            // The squeezed stream reads the member's packed bytes itself and
            // ends at its end symbol or theirs; a refused node table leaves
            // it with no bytes, and the CRC check reports the member.
            return sq_get_bytes(*d.squeezed, out);
        case 5:
            return decode_crunched_block(d, out);
        case 6:
        case 7:
            return fill_decoded_runs(d, out, decode_crunched_block);
        case 8:
            return fill_decoded_runs(d, out, decode_lzw_block);
        case 9:
            return decode_lzw_block(d, out);
        default:
            return fill_packed(d, out);  // methods 1 and 2; the member list admits no other
    }
}

// The squeezed stream's input: the member's packed bytes, read byte by byte
// or through the window bounded by them.
int packed_input_byte(void* context) {
    return get_packed_input_byte(*static_cast<member_decoder_state*>(context));
}
std::span<const std::uint8_t> packed_window_ready(void* context) {
    return packed_ready(*static_cast<const member_decoder_state*>(context));
}
void packed_window_take(void* context, std::size_t count) {
    packed_take(*static_cast<member_decoder_state*>(context), count);
}

}  // namespace

std::size_t member_fill(member_decoder_state& d, std::span<std::uint8_t> out) {
    // A decoder that gave up gives nothing more (a string cut short by a full
    // stack is not delivered).
    if (d.failure != DECODE_OK) return 0;
    const std::size_t room = std::min<std::size_t>(out.size(), d.unpacked_left);
    const std::size_t count = room > 0 ? fill_method(d, out.first(room)) : 0;
    d.unpacked_left -= static_cast<std::uint32_t>(count);
    // What a decoder met past the member's size is none of the member's.
    if (d.unpacked_left == 0) d.failure = DECODE_OK;
    return count;
}

void init_member_decoder(member_decoder_state& d, int method, byte_source input,
                         byte_window window) {
    d.input = input;
    d.window = window;
    d.method = method;
    d.rle = rle_state{};
    d.stack_count = 0;
    d.failure = DECODE_OK;
    d.failure_value = 0;
    d.first_call = true;
    d.ahead_start = d.ahead = d.ahead_end = nullptr;
    d.staged_at = d.staged_count = 0;
    d.staged_ended = false;
    d.unpacked_left = NO_UNPACKED_BOUND;
    if (method >= 5 && method <= 7) {
        d.crunch.multiply_hash = method == 7;
        init_string_table(d);
        d.crunch.pending_nibble = -1;
        d.crunch.codes_left = CRUNCH_ADDITIONS;
    }
    if (method == 8 || method == 9) {
        lzw_state& z = d.lzw;
        // Damaged codes can reach entries this member never filled: they read
        // zeros, not what the member before left there.
        std::memset(z.prefix_of, 0, sizeof z.prefix_of);
        std::memset(z.suffix_of, 0, sizeof z.suffix_of);
        init_lzw_strings(d);
        z.max_bits = method == 8 ? CRUNCHED_MAX_BITS : 13;
        z.table_limit = 1U << z.max_bits;
        z.code_bits = 9;
        z.width_top = 511;
        z.next_code = 257;
        z.clear_pending = false;
        z.bit_pos = 0;
        z.group_bits = 0;
    }
}

void member_decoder_free::operator()(member_decoder_state* decoder) const {
    decoder->~member_decoder_state();
    std::free(decoder);
}

member_decoder_ptr make_member_decoder(sq_decoder_state* squeezed) {
    // Zeroed memory with the fields' own first values put in starts the
    // decoder as a value-initialised one would, but the system gives the
    // pages of its large tables only when a member first uses them (a stored
    // member uses none).
    static_assert(alignof(member_decoder_state) <= alignof(std::max_align_t));
    void* memory = std::calloc(1, sizeof(member_decoder_state));
    if (memory == nullptr) throw std::bad_alloc();
    member_decoder_ptr decoder(new (memory) member_decoder_state);
    decoder->squeezed = squeezed != nullptr ? squeezed : &decoder->own_squeezed;
    return decoder;
}

void start_member(member_decoder_state& d, int method, byte_source input, std::uint32_t packed_size,
                  sq_header& header, byte_window window) {
    d.member_remaining = packed_size;
    init_member_decoder(d, method, input, window);
    if (method == 4) {
        const byte_window packed = window.present()
                                       ? byte_window{packed_window_ready, packed_window_take, &d}
                                       : byte_window{};
        sq_read_header(*d.squeezed, header, byte_source{packed_input_byte, &d}, true, packed);
    }
}

std::uint32_t packed_left(const member_decoder_state& d) {
    return d.member_remaining;
}

int member_failure(const member_decoder_state& d) {
    return d.failure;
}

int member_failure_value(const member_decoder_state& d) {
    return d.failure_value;
}

void select_member_reader(member_byte_reader& reader, std::uint32_t unpacked_size) {
    reader.decoder.unpacked_left = unpacked_size;
    reader.buffer = block_buffer{};
}

int get_member_byte(member_byte_reader& reader) {
    return reader.buffer.next(
        [&reader](std::span<std::uint8_t> out) { return member_fill(reader.decoder, out); });
}

namespace {

void add_to_crc(void* check_word, std::span<const std::uint8_t> bytes) {
    auto& word = *static_cast<std::uint16_t*>(check_word);
    word = crc16_update(word, bytes);
}

// A stored member moved by the output where it can, the rest read by packed
// straight into the area, with the bounds, the writes and the CRC of
// unpack_member.
int unpack_stored(member_decoder_state& d, std::uint16_t stored_crc, member_output& out,
                  block_source packed) {
    std::uint16_t check_word = 0;
    if (out.move != nullptr) {
        const std::size_t wanted = std::min(d.member_remaining, d.unpacked_left);
        const std::size_t moved =
            std::min(out.move(out.context, wanted, add_to_crc, &check_word), wanted);
        d.member_remaining -= static_cast<std::uint32_t>(moved);
        d.unpacked_left -= static_cast<std::uint32_t>(moved);
    }
    for (;;) {
        const std::size_t room =
            std::min<std::size_t>({out.size, d.member_remaining, d.unpacked_left});
        const std::size_t got = room > 0 ? std::min(packed({out.area, room}), room) : 0;
        d.member_remaining -= static_cast<std::uint32_t>(got);
        d.unpacked_left -= static_cast<std::uint32_t>(got);
        check_word = crc16_update(check_word, {out.area, got});
        if (!out.write(out.context, {out.area, got})) return UNPACK_WRITE_FAILED;
        if (got < out.size) break;
    }
    return check_word == stored_crc ? UNPACK_DONE : UNPACK_CRC_FAILED;
}

}  // namespace

bool is_stored_method(int method) {
    return method == 1 || method == 2;
}

int unpack_member(member_decoder_state& d, std::uint16_t stored_crc, std::uint32_t unpacked_size,
                  member_output& out, block_source packed) {
    if (out.area == nullptr || out.size == 0 || out.write == nullptr) return UNPACK_WRITE_FAILED;
    d.unpacked_left = unpacked_size;
    if (packed.fill != nullptr && is_stored_method(d.method)) {
        return unpack_stored(d, stored_crc, out, packed);
    }
    std::uint16_t check_word = 0;
    std::size_t filled = 0;
    // The area is written whenever it is full, and once at the end (possibly
    // with 0 bytes).
    for (;;) {
        const std::size_t room = out.size - filled;
        const std::size_t got = member_fill(d, {out.area + filled, room});
        filled += got;
        if (got < room) break;
        check_word = crc16_update(check_word, {out.area, filled});
        if (!out.write(out.context, {out.area, filled})) {
            settle_packed(d);
            return UNPACK_WRITE_FAILED;
        }
        filled = 0;
    }
    settle_packed(d);
    // The overflow abandons the member where it happened: what is still in
    // the area is not written, and no CRC is compared.
    if (d.failure == DECODE_STACK_FULL) return UNPACK_ABANDONED;
    check_word = crc16_update(check_word, {out.area, filled});
    if (!out.write(out.context, {out.area, filled})) return UNPACK_WRITE_FAILED;
    return check_word == stored_crc ? UNPACK_DONE : UNPACK_CRC_FAILED;
}

namespace {

// The decoder a one-call entry uses: the caller's, or one of its own.
struct entry_decoder {
    member_decoder_ptr own;
    member_decoder_state& d;
    explicit entry_decoder(member_decoder_state* given)
        : own(given != nullptr ? nullptr : make_member_decoder()),
          d(given != nullptr ? *given : *own) {}
};

// The bytes of memory from where it stands, as the copy command reads a
// stored member from the archive.
std::size_t memory_fill(void* context, std::span<std::uint8_t> out) {
    memory_source& memory = *static_cast<memory_source*>(context);
    const std::span<const std::uint8_t> ready = memory.ready();
    const std::size_t count = std::min(ready.size(), out.size());
    if (count > 0) std::memcpy(out.data(), ready.data(), count);
    memory.take(count);
    return count;
}

// A member in memory as the copy command unpacks it: the input positioned on
// its data, with packed_size of them the member's.
unpacked_member unpack_positioned(member_decoder_state& d, memory_source& memory, int method,
                                  std::uint32_t packed_size, std::uint16_t stored_crc,
                                  std::uint32_t unpacked_size) {
    unpacked_member result;
    sq_header header;
    start_member(d, method, memory.source(), packed_size, header, memory.window());
    // A small area, so that runs and strings cross its end.
    std::uint8_t area[256];
    member_output out{area, sizeof area,
                      [](void* context, std::span<const std::uint8_t> bytes) {
                          auto& to = *static_cast<std::vector<std::uint8_t>*>(context);
                          to.insert(to.end(), bytes.begin(), bytes.end());
                          return true;
                      },
                      &result.bytes};
    result.result = unpack_member(d, stored_crc, unpacked_size, out, {memory_fill, &memory});
    result.failure = d.failure;
    result.failure_value = d.failure_value;
    return result;
}

// The same member read through the viewer's byte source, with no window.
std::vector<std::uint8_t> read_positioned(member_decoder_state& d, memory_source& memory,
                                          int method, std::uint32_t packed_size,
                                          std::uint32_t unpacked_size) {
    std::vector<std::uint8_t> bytes;
    sq_header header;
    start_member(d, method, memory.source(), packed_size, header);
    member_byte_reader reader{d, {}};
    select_member_reader(reader, unpacked_size);
    for (int c = reader.next(); is_byte(c); c = reader.next())
        bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

}  // namespace

unpacked_member unpack_member_bytes(int method, std::span<const std::uint8_t> packed,
                                    std::uint16_t stored_crc, std::uint32_t unpacked_size,
                                    member_decoder_state* decoder) {
    entry_decoder e(decoder);
    memory_source memory{packed};
    return unpack_positioned(e.d, memory, method, static_cast<std::uint32_t>(packed.size()),
                             stored_crc, unpacked_size);
}

std::vector<std::uint8_t> read_member_bytes(int method, std::span<const std::uint8_t> packed,
                                            std::uint32_t unpacked_size,
                                            member_decoder_state* decoder) {
    entry_decoder e(decoder);
    memory_source memory{packed};
    return read_positioned(e.d, memory, method, static_cast<std::uint32_t>(packed.size()),
                           unpacked_size);
}

unpacked_member unpack_archive_member(std::span<const std::uint8_t> archive,
                                      const archive_member& member, member_decoder_state* decoder) {
    entry_decoder e(decoder);
    memory_source memory{archive, member.data_offset};
    return unpack_positioned(e.d, memory, member.header.method, member.header.packed_size,
                             member.header.crc,
                             static_cast<std::uint32_t>(member.header.unpacked_size));
}

std::vector<std::uint8_t> read_archive_member(std::span<const std::uint8_t> archive,
                                              const archive_member& member,
                                              member_decoder_state* decoder) {
    entry_decoder e(decoder);
    memory_source memory{archive, member.data_offset};
    return read_positioned(e.d, memory, member.header.method, member.header.packed_size,
                           static_cast<std::uint32_t>(member.header.unpacked_size));
}

namespace {

bool memory_skip(void* context, std::uint32_t count) {
    // Past the end is where a seek may go too; the next read then finds nothing.
    memory_source& m = *static_cast<memory_source*>(context);
    m.position = count > m.data.size() - m.position ? m.data.size() : m.position + count;
    return true;
}

long memory_read(void* context, void* buffer, unsigned count) {
    memory_source& m = *static_cast<memory_source*>(context);
    auto* to = static_cast<std::uint8_t*>(buffer);
    long got = 0;
    for (; got < static_cast<long>(count); ++got) {
        const int c = m.next();
        if (c < 0) break;
        to[got] = static_cast<std::uint8_t>(c);
    }
    return got;
}

}  // namespace

archive_listing read_archive_bytes(std::span<const std::uint8_t> archive) {
    memory_source memory{archive};
    return read_archive_directory(archive_reader{memory_read, memory_skip, &memory});
}
