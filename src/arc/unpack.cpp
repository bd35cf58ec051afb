// Choosing a member's byte source by its method, and unpacking a whole member
// through an output area with its CRC-16: the copy command's extraction and
// the one-call entries over bytes in memory.
#include <algorithm>
#include <bit>
#include <cstring>

#include "arc/arc.h"

namespace {

bool is_byte(int c) {
    return c >= 0 && c <= 255;
}

// The output area of one unpack: filled, then written whole, up to the
// member's unpacked size. The area ends at end: its size, or less where the
// member's size ends inside it. The functions that fill it return false once
// a write failed or the member's size is reached (full): the unpack then
// stops, and the last bytes are written by the final flush, as they would be
// at the member's own end. None is called once the member is full.
struct output_writer {
    member_output& out;
    std::uint32_t left;  // bytes the member may still give, those in the area included
    std::size_t end = std::min<std::size_t>(out.size, left);
    std::size_t pos = 0;
    bool failed = false;
    bool full = left == 0;

    // Adds the area's bytes to the CRC and writes them; false once a write failed.
    bool flush() {
        const std::span<const std::uint8_t> bytes(out.area, pos);
        crc16_update(bytes);
        left -= static_cast<std::uint32_t>(pos);
        pos = 0;
        end = std::min<std::size_t>(out.size, left);
        full = left == 0;
        if (!out.write(bytes)) failed = true;
        return !failed;
    }
    // The area filled to its end: written when that is its size; false once
    // a write failed or the member is full.
    bool end_reached() {
        if (pos < out.size) {
            full = true;
            return false;
        }
        return flush() && !full;
    }
    bool put(std::uint8_t c) {
        out.area[pos++] = c;
        return pos < end || end_reached();
    }
    // The same as put of each byte: the area is written whenever it is full.
    bool put_span(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), end - pos);
            std::memcpy(out.area + pos, bytes.data(), n);
            pos += n;
            bytes = bytes.subspan(n);
            if (pos == end && !end_reached()) return false;
        }
        return true;
    }
    bool put_copies(std::uint8_t c, std::size_t count) {
        while (count > 0) {
            const std::size_t n = std::min(count, end - pos);
            std::memset(out.area + pos, c, n);
            pos += n;
            count -= n;
            if (pos == end && !end_reached()) return false;
        }
        return true;
    }
};

// The run-length layer over blocks of bytes, as get_rle_byte takes them one
// by one: a byte other than the marker stands for itself and is remembered;
// the marker and 0 are the marker itself; the marker and a count n give the
// remembered byte n times in all (it is already out once). A marker whose
// count does not follow in the data is dropped.
struct run_expander {
    bool marker = false;
    std::uint8_t remembered = 0;

    bool expand(std::span<const std::uint8_t> bytes, output_writer& w) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            if (marker) {
                marker = false;
                const std::uint8_t count = bytes[at++];
                const bool put =
                    count == 0 ? w.put(RLE_MARK) : w.put_copies(remembered, count - 1u);
                if (!put) return false;
                continue;
            }
            const auto* start = bytes.data() + at;
            const auto* found =
                static_cast<const std::uint8_t*>(std::memchr(start, RLE_MARK, bytes.size() - at));
            const std::size_t plain =
                found != nullptr ? static_cast<std::size_t>(found - start) : bytes.size() - at;
            if (plain > 0) {
                if (!w.put_span(bytes.subspan(at, plain))) return false;
                remembered = bytes[at + plain - 1];
                at += plain;
            }
            if (at < bytes.size()) {
                marker = true;
                ++at;
            }
        }
        return true;
    }

    // A decoded string, which the decoder's stack holds eight bytes of: one
    // of at most eight bytes without a marker, and no marker pending before
    // it, goes out in one move.
    bool expand_string(std::span<const std::uint8_t> bytes, output_writer& w) {
        if constexpr (std::endian::native == std::endian::little) {
            const std::size_t n = bytes.size();
            if (!marker && n > 0 && n <= 8 && w.end - w.pos > 8) {
                std::uint64_t word;
                std::memcpy(&word, bytes.data(), sizeof word);
                constexpr std::uint64_t ONES = 0x0101010101010101;
                const std::uint64_t x = word ^ (ONES * RLE_MARK);  // 0 where a marker is
                const std::uint64_t zero = (x - ONES) & ~x & (ONES << 7);
                const std::uint64_t in_string =
                    n == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
                if ((zero & in_string) == 0) {
                    std::memcpy(w.out.area + w.pos, bytes.data(), 8);
                    w.pos += n;
                    remembered = bytes[n - 1];
                    return true;
                }
            }
        }
        return expand(bytes, w);
    }
};

// The member's packed bytes held ready in the window, no more than are left.
std::span<const std::uint8_t> packed_ready() {
    const member_decoder_state& d = member_decoder;
    const std::span<const std::uint8_t> ready = d.window.ready();
    return ready.first(std::min<std::size_t>(ready.size(), member_remaining));
}

// Takes count of them from the window.
void packed_take(std::size_t count) {
    member_decoder.window.take(count);
    member_remaining -= static_cast<std::uint32_t>(count);
}

// The window of the member's packed bytes, which the squeezed stream reads.
const byte_window PACKED_WINDOW{packed_ready, packed_take};

// Hands every packed byte of the member to take, in blocks where the window
// holds them and byte by byte where the input must read on; false when take
// does (a write failed, or the member is full).
template <class Take>
bool take_packed(Take take) {
    for (;;) {
        const std::span<const std::uint8_t> block = packed_ready();
        if (!block.empty()) {
            packed_take(block.size());
            if (!take(block)) return false;
            continue;
        }
        const int c = get_packed_byte();
        if (!is_byte(c)) return true;
        const auto byte = static_cast<std::uint8_t>(c);
        if (!take(std::span<const std::uint8_t>(&byte, 1))) return false;
    }
}

// Decodes straight into the output area, writing each full one, until the
// decoder gives less than it had room for.
bool unpack_into_area(block_source decode, output_writer& w) {
    for (;;) {
        const std::size_t room = w.end - w.pos;
        const std::size_t got = decode({w.out.area + w.pos, room});
        w.pos += got;
        if (got < room) return true;
        if (!w.end_reached()) return false;
    }
}

// Decodes through the run-length layer, whose rule runs across the blocks (a
// marker ending one takes its count from the next; one left without its count
// is dropped).
bool unpack_through_runs(block_source decode, output_writer& w) {
    run_expander runs;
    std::uint8_t block[4096];
    for (;;) {
        const std::size_t got = decode({block, sizeof block});
        if (!runs.expand({block, got}, w)) return false;
        if (got < sizeof block) return true;
    }
}

// A squeezed member straight into the output area (its run-length layer is
// the squeezed stream's own).
bool unpack_squeezed(output_writer& w) {
    return unpack_into_area(sq_get_bytes, w);
}

// Methods 5-7: method 5 straight into the output area, 6 and 7 through the
// run-length layer.
bool unpack_crunched(int method, output_writer& w) {
    return method == 5 ? unpack_into_area(decode_crunched_block, w)
                       : unpack_through_runs(decode_crunched_block, w);
}

// Methods 8 and 9: method 9 straight into the output area, 8 through the
// run-length layer, whose rule runs across the strings. The remembered byte
// starts at 0 and is the last byte that stood for itself.
bool unpack_strings(int method, output_writer& w) {
    return method == 9 ? unpack_into_area(decode_lzw_block, w)
                       : unpack_through_runs(decode_lzw_block, w);
}

std::vector<std::uint8_t>* span_output = nullptr;

bool span_write(std::span<const std::uint8_t> bytes) {
    span_output->insert(span_output->end(), bytes.begin(), bytes.end());
    return true;
}

void start_span(std::span<const std::uint8_t> packed) {
    memory_source_start(packed);
    member_remaining = static_cast<std::uint32_t>(packed.size());
}

}  // namespace

void init_member_decoder(int method, byte_source input, byte_window window) {
    member_decoder_state& d = member_decoder;
    d.input = input;
    d.window = window;
    d.method = method;
    d.rle = rle_state{};
    d.stack_count = 0;
    d.failure = DECODE_OK;
    d.failure_value = 0;
    d.first_call = true;
    d.ahead_start = d.ahead = d.ahead_end = nullptr;
    if (method == 3) d.rle.source = get_packed_byte;
    if (method >= 5 && method <= 7) {
        d.crunch.multiply_hash = method == 7;
        init_string_table();
        d.crunch.pending_nibble = -1;
        d.crunch.codes_left = CRUNCH_ADDITIONS;
        d.rle.source = get_crunched_byte;
    }
    if (method == 8 || method == 9) {
        lzw_state& z = d.lzw;
        // Damaged codes can reach entries this member never filled: they read
        // zeros, not what the member before left there.
        std::memset(z.prefix_of, 0, sizeof z.prefix_of);
        std::memset(z.suffix_of, 0, sizeof z.suffix_of);
        std::memset(d.short_length, 0, sizeof d.short_length);
        z.max_bits = method == 8 ? CRUNCHED_MAX_BITS : 13;
        z.table_limit = 1U << z.max_bits;
        z.code_bits = 9;
        z.width_top = 511;
        z.next_code = 257;
        z.clear_pending = false;
        z.bit_pos = 0;
        z.group_bits = 0;
        z.string = nullptr;
        z.string_left = 0;
        d.rle.source = get_lzw_byte;
    }
}

namespace {

// The source select_member_reader gives: the method's own, ended after the
// member's unpacked size.
int get_member_byte() {
    member_decoder_state& d = member_decoder;
    if (d.unpacked_left == 0) return -1;
    const int c = d.method_source();
    if (is_byte(c)) --d.unpacked_left;
    return c;
}

byte_source method_source(int method, sq_header& header, byte_window window) {
    switch (method) {
        case 1:
        case 2:
            return get_packed_byte;
        case 3:
        case 6:
        case 7:
        case 8:
            return get_rle_byte;
        case 4:
            // The squeezed stream reads the member's packed bytes itself and
            // ends at its end symbol or theirs; a refused node table leaves
            // it with no bytes, and the CRC check reports the member.
            sq_read_header(header, get_packed_input_byte, true,
                           window.ready != nullptr ? PACKED_WINDOW : byte_window{});
            return sq_get_byte;
        case 5:
            return get_crunched_byte;
        case 9:
            return get_lzw_byte;
        default:
            return get_packed_byte;  // the member list admits no other method
    }
}

}  // namespace

byte_source select_member_reader(int method, byte_source input, sq_header& header,
                                 std::uint32_t unpacked_size, byte_window window) {
    init_member_decoder(method, input, window);
    member_decoder.method_source = method_source(method, header, window);
    member_decoder.unpacked_left = unpacked_size;
    return get_member_byte;
}

int unpack_member(int method, byte_source input, std::uint16_t stored_crc,
                  std::uint32_t unpacked_size, member_output& out, byte_window window) {
    if (out.area == nullptr || out.size == 0 || out.write == nullptr) return UNPACK_WRITE_FAILED;
    output_writer w{out, unpacked_size};
    check_word = 0;
    static sq_header header;  // walked by the squeezed stream while it is read
    const byte_source source = select_member_reader(method, input, header, unpacked_size, window);
    run_expander runs;
    if (w.full) {
        // A member of no bytes: nothing is decoded.
    } else if (method == 8 || method == 9) {
        unpack_strings(method, w);
    } else if (method >= 5 && method <= 7) {
        unpack_crunched(method, w);
    } else if (window.ready != nullptr && method == 4) {
        unpack_squeezed(w);
    } else if (window.ready != nullptr && method <= 2) {
        take_packed([&w](std::span<const std::uint8_t> b) { return w.put_span(b); });
    } else if (window.ready != nullptr && method == 3) {
        take_packed([&](std::span<const std::uint8_t> b) { return runs.expand(b, w); });
    } else {
        for (int c = source(); is_byte(c); c = source()) {
            if (!w.put(static_cast<std::uint8_t>(c))) break;
        }
    }
    settle_packed();
    if (w.failed) return UNPACK_WRITE_FAILED;
    // What a decoder met past the member's size is none of the member's.
    if (w.full) member_decoder.failure = DECODE_OK;
    // The overflow abandons the member where it happened: what is still in
    // the area is not written, and no CRC is compared.
    if (member_decoder.failure == DECODE_STACK_FULL) return UNPACK_ABANDONED;
    if (!w.flush()) return UNPACK_WRITE_FAILED;
    return check_word == stored_crc ? UNPACK_DONE : UNPACK_CRC_FAILED;
}

namespace {

// A member of bytes in memory as the copy command unpacks it: the input
// positioned on its data, member_remaining set.
unpacked_member unpack_positioned(int method, std::uint16_t stored_crc,
                                  std::uint32_t unpacked_size) {
    unpacked_member result;
    span_output = &result.bytes;
    // A small area, so that runs and strings cross its end.
    std::uint8_t area[256];
    member_output out{area, sizeof area, span_write};
    result.result = unpack_member(method, memory_source_byte, stored_crc, unpacked_size, out,
                                  MEMORY_SOURCE_WINDOW);
    result.failure = member_decoder.failure;
    result.failure_value = member_decoder.failure_value;
    span_output = nullptr;
    return result;
}

// The same member read through the viewer's byte source.
std::vector<std::uint8_t> read_positioned(int method, std::uint32_t unpacked_size) {
    std::vector<std::uint8_t> bytes;
    sq_header header;
    const byte_source source =
        select_member_reader(method, memory_source_byte, header, unpacked_size);
    for (int c = source(); is_byte(c); c = source()) bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

// Positions the input on member's data in archive.
void start_archive_member(std::span<const std::uint8_t> archive, const archive_member& member) {
    memory_source_start(archive);
    memory_source.position = member.data_offset;
    member_remaining = member.header.packed_size;
}

}  // namespace

unpacked_member unpack_member_bytes(int method, std::span<const std::uint8_t> packed,
                                    std::uint16_t stored_crc, std::uint32_t unpacked_size) {
    start_span(packed);
    return unpack_positioned(method, stored_crc, unpacked_size);
}

std::vector<std::uint8_t> read_member_bytes(int method, std::span<const std::uint8_t> packed,
                                            std::uint32_t unpacked_size) {
    start_span(packed);
    return read_positioned(method, unpacked_size);
}

unpacked_member unpack_archive_member(std::span<const std::uint8_t> archive,
                                      const archive_member& member) {
    start_archive_member(archive, member);
    return unpack_positioned(member.header.method, member.header.crc,
                             static_cast<std::uint32_t>(member.header.unpacked_size));
}

std::vector<std::uint8_t> read_archive_member(std::span<const std::uint8_t> archive,
                                              const archive_member& member) {
    start_archive_member(archive, member);
    return read_positioned(member.header.method,
                           static_cast<std::uint32_t>(member.header.unpacked_size));
}

namespace {

bool span_skip(std::uint32_t count) {
    // Past the end is where a seek may go too; the next read then finds nothing.
    memory_source_state& m = memory_source;
    m.position = count > m.data.size() - m.position ? m.data.size() : m.position + count;
    return true;
}

long span_read(void* buffer, unsigned count) {
    auto* to = static_cast<std::uint8_t*>(buffer);
    long got = 0;
    for (; got < static_cast<long>(count); ++got) {
        const int c = memory_source_byte();
        if (c < 0) break;
        to[got] = static_cast<std::uint8_t>(c);
    }
    return got;
}

}  // namespace

archive_listing read_archive_bytes(std::span<const std::uint8_t> archive) {
    start_span(archive);
    return read_archive_directory(archive_reader{span_read, span_skip});
}
