// The SQ decoder: the header with its node table, the bit-by-bit walk of the
// Huffman tree and the run-length layer on top of it, and the same decoding in
// bulk over a source's buffered bytes with a table of the first bits of each code.
#include <algorithm>
#include <cstring>

#include "squeeze/squeeze_internal.h"

namespace {

constexpr int INPUT_ENDED = -1;  // a symbol reader's result when the bit stream has run out

// A 16-bit word, low byte first, or -1 when the input ends inside it.
int read_word(byte_source source) {
    const int low = source();
    if (low < 0 || low > 255) return -1;
    const int high = source();
    if (high < 0 || high > 255) return -1;
    return low | (high << 8);
}

// What the walk means by a leaf child: a byte 0-255 or SQ_END_SYMBOL.
int leaf_symbol(int child) {
    const unsigned leaf = static_cast<std::uint16_t>(child);
    if ((leaf >> 8) == 0xFE) return SQ_END_SYMBOL;
    return static_cast<int>(~leaf & 0xFF);
}

// One symbol, the walk starting at node: a byte 0-255, SQ_END_SYMBOL, or INPUT_ENDED.
int read_symbol(sq_decoder_state& d, unsigned node) {
    const sq_header& header = *d.header;
    for (;;) {
        if (d.bits_left == 0) {
            const int first = d.source();
            if (first < 0 || first > 255) return INPUT_ENDED;
            int second = d.source();
            // A stream cut after an odd number of bytes still gives its last bits.
            if (second < 0 || second > 255) second = 0xFF;
            d.bit_buffer = static_cast<std::uint16_t>(first | (second << 8));
            d.bits_left = 16;
        }
        const int bit = d.bit_buffer & 1;
        d.bit_buffer >>= 1;
        --d.bits_left;
        const int child = header.nodes[node][bit];
        if (child < 0) return leaf_symbol(child);
        // A child outside the table has no meaning: the data end there, and the
        // checksum tells the reader.
        if (static_cast<unsigned>(child) >= header.node_count) return SQ_END_SYMBOL;
        node = static_cast<unsigned>(child);
    }
}

// A lookup entry: bits 0-5 the bits it takes (a shift count as it stands),
// bits 6-7 how many plain bytes it gives, from bit 8 up those bytes, first
// first. With no plain bytes, bits 8-23 hold the marker or end symbol, or,
// with bit 24 set, the node where the bits end inside a code, or, with bit
// 25 set, the count after a marker (only in the table of whole entries).
constexpr unsigned LOOKUP_MASK = (1u << SQ_LOOKUP_BITS) - 1;
constexpr std::uint32_t LOOKUP_NODE = 1u << 24;
constexpr std::uint32_t LOOKUP_REPEAT = 1u << 25;

constexpr std::uint32_t lookup_bytes(unsigned count, unsigned bits, std::uint32_t bytes) {
    return bytes << 8 | count << 6 | bits;
}
constexpr std::uint32_t lookup_symbol(unsigned bits, unsigned symbol) {
    return symbol << 8 | bits;
}
constexpr std::uint32_t lookup_repeat(unsigned bits, unsigned count) {
    return LOOKUP_REPEAT | count << 8 | bits;
}
constexpr std::uint32_t lookup_node(unsigned node) {
    return LOOKUP_NODE | node << 8 | SQ_LOOKUP_BITS;
}
constexpr unsigned entry_bits(std::uint32_t entry) {
    return entry & 0x3F;
}
constexpr std::uint32_t LOOKUP_COUNT_MASK = 3u << 6;
constexpr unsigned entry_count(std::uint32_t entry) {
    return (entry >> 6) & 3;
}
constexpr bool entry_is_node(std::uint32_t entry) {
    return entry_count(entry) == 0 && (entry & LOOKUP_NODE) != 0;
}
constexpr unsigned entry_value(std::uint32_t entry) {
    return (entry >> 8) & 0xFFFF;
}
// Whether the entry's first code is a byte a marker may be followed by as its
// count: any byte, the marker's own value included, but not the end.
constexpr bool entry_is_count(std::uint32_t entry) {
    return entry_count(entry) == 1 || (entry_count(entry) == 0 && (entry & LOOKUP_NODE) == 0 &&
                                       entry_value(entry) == SQ_RUN_MARKER);
}

// Fills the entries of every pattern that begins with the path to node:
// first one code per entry, walking at most SQ_LOOKUP_BITS levels, so a cycle
// in the table only leaves entries that end at a node.
void fill_lookup(const sq_header& header, std::uint32_t* lookup, unsigned node, unsigned path,
                 unsigned depth) {
    if (depth == SQ_LOOKUP_BITS) {
        lookup[path] = lookup_node(node);
        return;
    }
    for (unsigned bit = 0; bit < 2; ++bit) {
        const int child = header.nodes[node][bit];
        const unsigned child_path = path | bit << depth;
        const bool outside = child >= 0 && static_cast<unsigned>(child) >= header.node_count;
        if (child >= 0 && !outside) {
            fill_lookup(header, lookup, static_cast<unsigned>(child), child_path, depth + 1);
            continue;
        }
        const int symbol = outside ? SQ_END_SYMBOL : leaf_symbol(child);
        const std::uint32_t entry =
            symbol == SQ_RUN_MARKER || symbol == SQ_END_SYMBOL
                ? lookup_symbol(depth + 1, static_cast<unsigned>(symbol))
                : lookup_bytes(1, depth + 1, static_cast<std::uint32_t>(symbol));
        for (unsigned rest = 0; rest < (1u << (SQ_LOOKUP_BITS - depth - 1)); ++rest) {
            lookup[child_path | rest << (depth + 1)] = entry;
        }
    }
}

// The plain codes, at most two, that begin a pattern of budget bits (the
// bits above them zero) and end within them, as an entry of whole codes.
std::uint32_t tail_of(const std::uint32_t* first_code, unsigned pattern, unsigned budget) {
    const std::uint32_t first = first_code[pattern];
    const unsigned first_bits = entry_bits(first);
    if (entry_count(first) != 1 || first_bits > budget) return lookup_bytes(0, 0, 0);
    const std::uint32_t second = first_code[pattern >> first_bits];
    const unsigned both = first_bits + entry_bits(second);
    if (entry_count(second) != 1 || both > budget) return first;
    return lookup_bytes(2, both, first >> 8 | (second >> 8 & 0xFF) << 8);
}

// Then each entry of plain bytes takes in the codes of plain bytes that
// follow within its bits, up to three, and a marker whose count follows
// within the bits becomes one entry with it. What follows a first code of n
// bits depends only on the pattern's other bits, so it is worked out once
// for each n and shared by every pattern that begins with such a code.
void build_lookup(sq_decoder_state& d) {
    fill_lookup(*d.header, d.first_code, 0, 0, 0);
    const std::uint32_t* const first_code = d.first_code;
    // The tails of budget b at tails[2^b + rest], made when first needed.
    std::uint32_t tails[1 << SQ_LOOKUP_BITS];
    bool made[SQ_LOOKUP_BITS] = {};
    for (unsigned pattern = 0; pattern <= LOOKUP_MASK; ++pattern) {
        std::uint32_t entry = first_code[pattern];
        const unsigned used = entry_bits(entry);
        const unsigned rest = pattern >> used;
        if (entry_count(entry) == 1) {
            const unsigned budget = SQ_LOOKUP_BITS - used;
            std::uint32_t* const tail = tails + (1u << budget);
            if (!made[budget]) {
                for (unsigned other = 0; other < (1u << budget); ++other)
                    tail[other] = tail_of(first_code, other, budget);
                made[budget] = true;
            }
            // The first byte, then the tail's bytes, bits and count added.
            const std::uint32_t after = tail[rest];
            entry = (after & ~0xFFu) << 8 | (entry & 0xFF00) | ((after & 0xFF) + (1u << 6) + used);
        } else if ((entry & LOOKUP_NODE) == 0 && entry_value(entry) == SQ_RUN_MARKER) {
            const std::uint32_t next = first_code[rest];
            if (entry_is_count(next) && used + entry_bits(next) <= SQ_LOOKUP_BITS)
                entry = lookup_repeat(used + entry_bits(next), entry_value(next) & 0xFF);
        }
        d.codes[pattern] = entry;
    }
    d.lookup_ready = true;
}

// The bit stream read ahead from the window: the decoder's own bit buffer
// first, then bytes taken from the window. settle hands back every byte the
// byte-wise reading would not yet have taken, which reads whole pairs and
// only when it needs a bit, so the input consumed is the same. Kept in locals
// while a block is decoded: the output bytes written may alias anything
// reached by pointer.
struct bit_reader {
    std::uint64_t bits;  // next bit in bit 0; above count, maybe bytes not yet counted
    int count;           // bits held
    int partial;         // bits of the decoder's last pair held at the start
    const std::uint8_t* start;
    const std::uint8_t* next;
    const std::uint8_t* end;
};

bit_reader start_reader(const sq_decoder_state& d) {
    const std::span<const std::uint8_t> ready =
        d.window.present() ? d.window.ready() : std::span<const std::uint8_t>{};
    return {d.bit_buffer, d.bits_left,  d.bits_left,
            ready.data(), ready.data(), ready.data() + ready.size()};
}

void settle(sq_decoder_state& d, const bit_reader& r) {
    const long used = r.partial + 8 * (r.next - r.start) - r.count;
    if (used <= r.partial) {
        d.bits_left = static_cast<int>(r.partial - used);
        d.bit_buffer = static_cast<std::uint16_t>(d.bit_buffer >> used);
        return;
    }
    // The last pair the byte-wise reading has taken, with its bits not yet used.
    const long pairs = (used - r.partial + 15) / 16;
    d.bits_left = static_cast<int>(r.partial + 16 * pairs - used);
    const unsigned pair = r.start[2 * pairs - 2] | r.start[2 * pairs - 1] << 8;
    d.bit_buffer = static_cast<std::uint16_t>(pair >> (16 - d.bits_left));
    d.window.take(static_cast<std::size_t>(2 * pairs));
}

// Tops the reader up to more than 48 bits while the window holds whole pairs.
inline void fill(bit_reader& r) {
    if (r.count > 48) return;
    r.bits &= (std::uint64_t{1} << r.count) - 1;
    // Whole pairs of the stream, so that the last pair the byte-wise
    // reading takes is one the window holds.
    if (((r.next - r.start) & 1) != 0 && r.next < r.end) {
        r.bits |= static_cast<std::uint64_t>(*r.next++) << r.count;
        r.count += 8;
    }
    while (r.count <= 48 && r.end - r.next >= 2) {
        r.bits |= static_cast<std::uint64_t>(r.next[0] | (r.next[1] << 8)) << r.count;
        r.next += 2;
        r.count += 16;
    }
}

struct decoded_symbol {
    int symbol;
    bit_reader reader;
};

// One symbol as read_symbol reads it: from the table of first codes where it
// can, bit by bit past it, and through the source where the window runs out
// (the reader then starts again on what the source holds).
[[gnu::noinline]] decoded_symbol decode_symbol(sq_decoder_state& d, bit_reader r) {
    const sq_header& header = *d.header;
    fill(r);
    unsigned node = 0;
    if (r.count >= SQ_LOOKUP_BITS) {
        const std::uint32_t entry = d.first_code[r.bits & LOOKUP_MASK];
        const unsigned used = entry_bits(entry);
        r.bits >>= used;
        r.count -= static_cast<int>(used);
        if (!entry_is_node(entry)) return {static_cast<int>(entry_value(entry)), r};
        node = entry_value(entry);
    }
    for (;;) {
        if (r.count == 0) fill(r);
        if (r.count == 0) {
            settle(d, r);
            const int symbol = read_symbol(d, node);
            return {symbol, start_reader(d)};
        }
        const int child = header.nodes[node][r.bits & 1];
        r.bits >>= 1;
        --r.count;
        if (child < 0) return {leaf_symbol(child), r};
        if (static_cast<unsigned>(child) >= header.node_count) return {SQ_END_SYMBOL, r};
        node = static_cast<unsigned>(child);
    }
}

}  // namespace

int sq_read_header(sq_decoder_state& d, sq_header& header, byte_source source, bool archive_member,
                   byte_window window) {
    // A new stream starts afresh but for the last byte, which only a repeat
    // at the very start of a stream can show. The tables are made again at
    // the stream's first block.
    const std::uint8_t last_byte = d.last_byte;
    d.header = &header;
    d.source = source;
    d.window = window;
    d.bit_buffer = 0;
    d.bits_left = 0;
    d.last_byte = last_byte;
    d.repeat_count = 0;
    d.sum = 0;
    d.lookup_ready = false;
    // Until the header is accepted the stream delivers nothing.
    d.ended = true;
    header.name[0] = 0;
    header.checksum = 0;
    header.node_count = 0;
    if (!archive_member) {
        if (read_word(source) != static_cast<int>(SQ_MAGIC)) return SQ_NO_MAGIC;
        const int checksum = read_word(source);
        if (checksum < 0) return SQ_BAD_HEADER;
        header.checksum = static_cast<std::uint16_t>(checksum);
        // After 13 bytes without a NUL the name is cut there and the next byte
        // is taken as the node count, as the format has always been read.
        int length = 0;
        for (;;) {
            if (length == SQ_NAME_SIZE - 1) {
                header.name[length] = 0;
                break;
            }
            const int c = source();
            if (c < 0 || c > 255) return SQ_BAD_HEADER;
            header.name[length++] = static_cast<char>(c);
            if (c == 0) break;
        }
    }
    const int count = read_word(source);
    if (count < 0) return SQ_BAD_HEADER;
    if (count > SQ_MAX_NODES) return SQ_TOO_MANY_NODES;
    if (count == 0) return SQ_BAD_HEADER;
    for (int i = 0; i < count; ++i) {
        for (int side = 0; side < 2; ++side) {
            const int child = read_word(source);
            if (child < 0) return SQ_BAD_HEADER;
            header.nodes[i][side] = static_cast<std::int16_t>(static_cast<std::uint16_t>(child));
        }
    }
    header.node_count = static_cast<unsigned>(count);
    d.ended = false;
    return SQ_HEADER_OK;
}

std::size_t sq_get_bytes(sq_decoder_state& d, std::span<std::uint8_t> out) {
    std::size_t count = 0;
    if (d.ended) return 0;
    if (!d.lookup_ready) build_lookup(d);
    const std::uint32_t* const codes = d.codes;
    const std::uint32_t* const first_code = d.first_code;
    std::uint8_t* const output = out.data();
    const std::size_t room = out.size();
    std::uint8_t last_byte = d.last_byte;
    unsigned repeat_count = d.repeat_count;
    bit_reader r = start_reader(d);
    const auto symbol = [&r, &d] {
        const decoded_symbol decoded = decode_symbol(d, r);
        r = decoded.reader;
        return decoded.symbol;
    };
    while (count < room) {
        // Repeats still owed come first.
        if (repeat_count != 0) {
            const std::size_t run = std::min<std::size_t>(repeat_count, room - count);
            std::memset(output + count, last_byte, run);
            count += run;
            repeat_count -= static_cast<unsigned>(run);
            continue;
        }
        // Plain bytes, up to three codes an entry, and markers with their
        // counts, from the table while the entries fit in the bits held.
        // The reader's fields live in locals here; last_byte is the byte
        // before output[known] or, past it, the last byte written.
        {
            std::uint64_t bits = r.bits;
            auto held = static_cast<unsigned>(r.count);
            const std::uint8_t* next = r.next;
            const std::uint8_t* const end = r.end;
            std::size_t known = count;
            const auto settle_last = [&] {
                if (count > known) last_byte = output[count - 1];
                known = count;
            };
            // One entry of plain bytes: false for any other entry. Its
            // bytes are stored as one word; room is left for them.
            const auto plain = [&](std::uint32_t entry) -> bool {
                if ((entry & LOOKUP_COUNT_MASK) == 0) return false;
                sq_store_word32(output + count, entry >> 8);
                count += entry_count(entry);
                bits >>= entry_bits(entry);
                held -= entry_bits(entry);
                return true;
            };
            // Each round tops the bits up to 56 or more, without a branch,
            // and takes up to four entries of at most 13 bits from them:
            // room for four entries' words, or for a count's 256 repeats.
            const std::size_t count_end = room >= 15 ? room - 15 : 0;
            const std::uint8_t* const next_end = end - std::min<std::ptrdiff_t>(end - next, 7);
            while (count < count_end && next < next_end) {
                bits |= sq_load_word(next) << held;
                next += (63 - held) >> 3;
                held |= 56;
                std::uint32_t entry = codes[bits & LOOKUP_MASK];
                if (plain(entry)) {
                    entry = codes[bits & LOOKUP_MASK];
                    if (plain(entry)) {
                        entry = codes[bits & LOOKUP_MASK];
                        if (plain(entry)) {
                            entry = codes[bits & LOOKUP_MASK];
                            if (plain(entry)) continue;
                        }
                    }
                }
                // A marker and its count, both from the table, where the
                // bits hold them and the block has room for 256 repeats;
                // anything else is left to the symbol reader.
                if (room - count < 256 + 16) break;
                unsigned taken = entry_bits(entry);
                unsigned repeat = entry_value(entry) & 0xFF;
                if ((entry & LOOKUP_REPEAT) == 0) {
                    if (entry_is_node(entry) || entry_value(entry) != SQ_RUN_MARKER) break;
                    if (held < taken + SQ_LOOKUP_BITS) continue;
                    const std::uint32_t after = first_code[(bits >> taken) & LOOKUP_MASK];
                    if (!entry_is_count(after)) break;
                    taken += entry_bits(after);
                    repeat = entry_value(after) & 0xFF;
                }
                bits >>= taken;
                held -= taken;
                settle_last();
                if (repeat == 0) {
                    output[count++] = SQ_RUN_MARKER;
                    known = count;
                } else {
                    // Most runs are short: 32 repeats are stored as words
                    // whatever the count, the rest of a longer run after them.
                    const unsigned repeats = ((repeat - 2) & 0xFF) + 1;
                    const std::uint64_t fill = std::uint64_t{0x0101010101010101} * last_byte;
                    for (int i = 0; i < 32; i += 8) std::memcpy(output + count + i, &fill, 8);
                    if (repeats > 32) std::memset(output + count + 32, last_byte, repeats - 32);
                    count += repeats;
                }
            }
            settle_last();
            r.bits = bits;
            r.count = static_cast<int>(held);
            r.next = next;
        }
        if (count >= room) break;
        // The run-length layer one symbol at a time: the marker is followed
        // by its count, 0 for the marker itself. The repeat count is kept in
        // 8 bits, as the format's readers do; a repeat after 90h 0 repeats
        // the byte before it.
        int c = symbol();
        if (c == SQ_RUN_MARKER) {
            const int repeat = symbol();
            if (repeat == 0) {
                c = SQ_RUN_MARKER;
            } else if (repeat >= 0 && repeat < SQ_END_SYMBOL) {
                repeat_count = static_cast<std::uint8_t>(repeat - 2);
                c = last_byte;
            } else {
                c = repeat;
            }
        } else if (c >= 0 && c < SQ_END_SYMBOL) {
            last_byte = static_cast<std::uint8_t>(c);
        }
        if (c < 0 || c >= SQ_END_SYMBOL) {
            d.ended = true;
            break;
        }
        output[count++] = static_cast<std::uint8_t>(c);
    }
    settle(d, r);
    d.last_byte = last_byte;
    d.repeat_count = static_cast<std::uint8_t>(repeat_count);
    d.sum = static_cast<std::uint16_t>(d.sum + sq_byte_sum({output, count}));
    return count;
}

bool sq_read_trailer(byte_source source, std::uint16_t& date, std::uint16_t& time) {
    // An odd-length bit stream leaves the marker's first byte in the decoder's
    // last pair; the byte read here is then already the marker's 0FFh.
    const int first = source();
    if (first < 0 || first > 255) return false;
    if (first != (SQ_TRAILER_MAGIC >> 8)) {
        const int second = source();
        if (second < 0 || (first | (second << 8)) != static_cast<int>(SQ_TRAILER_MAGIC))
            return false;
    }
    const int date_word = read_word(source);
    const int time_word = read_word(source);
    const int check = read_word(source);
    if (date_word < 0 || time_word < 0 || check < 0) return false;
    if (check != static_cast<int>((SQ_TRAILER_MAGIC + date_word + time_word) & 0xFFFF))
        return false;
    date = static_cast<std::uint16_t>(date_word);
    time = static_cast<std::uint16_t>(time_word);
    return true;
}
