// Choosing a member's byte source by its method, and unpacking a whole member
// through an output area with its CRC-16: the copy command's extraction and
// the one-call entries over bytes in memory.
#include <cstring>

#include "arc/arc.h"

namespace {

bool is_byte(int c) {
    return c >= 0 && c <= 255;
}

// The output area of one unpack: filled, then written whole.
struct output_writer {
    member_output& out;
    std::size_t pos = 0;
    bool failed = false;

    // Adds the area's bytes to the CRC and writes them; false once a write failed.
    bool flush() {
        const std::span<const std::uint8_t> bytes(out.area, pos);
        crc16_update(bytes);
        pos = 0;
        if (!out.write(bytes)) failed = true;
        return !failed;
    }
    bool put(std::uint8_t c) {
        out.area[pos++] = c;
        return pos < out.size || flush();
    }
};

// Methods 8 and 9 a decoded string at a time. Method 8's run-length rule
// runs across the strings: a marker ending one string takes its count from
// the next. The remembered byte starts at 0 and is the last byte that stood
// for itself.
bool unpack_strings(int method, output_writer& w) {
    bool marker = false;
    std::uint8_t remembered = 0;
    for (;;) {
        const std::span<const std::uint8_t> s = decode_string();
        if (s.empty()) return true;  // a marker left without its count is dropped
        for (const std::uint8_t c : s) {
            if (method == 9) {
                if (!w.put(c)) return false;
            } else if (marker) {
                marker = false;
                if (c == 0) {
                    if (!w.put(RLE_MARK)) return false;
                } else {
                    // The byte occurs c times in all; it is already out once.
                    for (int copies = c - 1; copies > 0; --copies)
                        if (!w.put(remembered)) return false;
                }
            } else if (c == RLE_MARK) {
                marker = true;
            } else {
                remembered = c;
                if (!w.put(c)) return false;
            }
        }
    }
}

// The span that the one-call entries read: a byte_source carries no context.
std::span<const std::uint8_t> span_input;
std::size_t span_position = 0;
std::vector<std::uint8_t>* span_output = nullptr;

int span_get_byte() {
    if (span_position >= span_input.size()) return -1;
    return span_input[span_position++];
}

bool span_write(std::span<const std::uint8_t> bytes) {
    span_output->insert(span_output->end(), bytes.begin(), bytes.end());
    return true;
}

void start_span(std::span<const std::uint8_t> packed) {
    span_input = packed;
    span_position = 0;
    member_remaining = static_cast<std::uint32_t>(packed.size());
}

}  // namespace

void init_member_decoder(int method, byte_source input) {
    member_decoder_state& d = member_decoder;
    d.input = input;
    d.method = method;
    d.rle = rle_state{};
    d.stack_count = 0;
    d.failure = DECODE_OK;
    d.failure_value = 0;
    d.first_call = true;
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

byte_source select_member_reader(int method, byte_source input, sq_header& header) {
    init_member_decoder(method, input);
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
            // The squeezed stream reads the archive itself and ends at its end
            // symbol; a refused node table leaves it with no bytes, and the
            // CRC check reports the member.
            sq_read_header(header, input, true);
            return sq_get_byte;
        case 5:
            return get_crunched_byte;
        case 9:
            return get_lzw_byte;
        default:
            return get_packed_byte;  // the member list admits no other method
    }
}

int unpack_member(int method, byte_source input, std::uint16_t stored_crc, member_output& out) {
    if (out.area == nullptr || out.size == 0 || out.write == nullptr) return UNPACK_WRITE_FAILED;
    output_writer w{out};
    check_word = 0;
    static sq_header header;  // walked by the squeezed stream while it is read
    const byte_source source = select_member_reader(method, input, header);
    bool written = true;
    if (method == 8 || method == 9) {
        written = unpack_strings(method, w);
    } else {
        for (int c = source(); is_byte(c) && written; c = source()) {
            written = w.put(static_cast<std::uint8_t>(c));
        }
    }
    if (!written) return UNPACK_WRITE_FAILED;
    // The overflow abandons the member where it happened: what is still in
    // the area is not written, and no CRC is compared.
    if (member_decoder.failure == DECODE_STACK_FULL) return UNPACK_ABANDONED;
    if (!w.flush()) return UNPACK_WRITE_FAILED;
    return check_word == stored_crc ? UNPACK_DONE : UNPACK_CRC_FAILED;
}

unpacked_member unpack_member_bytes(int method, std::span<const std::uint8_t> packed,
                                    std::uint16_t stored_crc) {
    unpacked_member result;
    start_span(packed);
    span_output = &result.bytes;
    // A small area, so that runs and strings cross its end.
    std::uint8_t area[256];
    member_output out{area, sizeof area, span_write};
    result.result = unpack_member(method, span_get_byte, stored_crc, out);
    result.failure = member_decoder.failure;
    result.failure_value = member_decoder.failure_value;
    span_output = nullptr;
    return result;
}

std::vector<std::uint8_t> read_member_bytes(int method, std::span<const std::uint8_t> packed) {
    std::vector<std::uint8_t> bytes;
    start_span(packed);
    sq_header header;
    const byte_source source = select_member_reader(method, span_get_byte, header);
    for (int c = source(); is_byte(c); c = source()) bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

namespace {

bool span_skip(std::uint32_t count) {
    // Past the end is where a seek may go too; the next read then finds nothing.
    span_position =
        count > span_input.size() - span_position ? span_input.size() : span_position + count;
    return true;
}

long span_read(void* buffer, unsigned count) {
    auto* to = static_cast<std::uint8_t*>(buffer);
    long got = 0;
    for (; got < static_cast<long>(count); ++got) {
        const int c = span_get_byte();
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
