// The decoders of the storage methods: the packed bytes of a member, the
// 12-bit LZW of methods 5-7 with its hashed string table, and the LZW of
// methods 8-9 with codes that widen from 9 bits, each giving its strings
// joined into blocks.
#include <algorithm>
#include <bit>
#include <cstring>

#include "arc/arc_internal.h"

namespace {

// Pushes one character of the string being built; false (and the stack-full
// failure) when the string would reach STRING_STACK_SIZE, so the stack is never overrun.
bool push(member_decoder_state& d, std::uint8_t c) {
    if (d.stack_count >= STRING_STACK_SIZE - 1) {
        d.failure = DECODE_STACK_FULL;
        return false;
    }
    ++d.stack_count;
    d.string_stack[STRING_STACK_SIZE - d.stack_count] = c;
    return true;
}

// Keeps the string of entry (at most 8 bytes) as its predecessor's with one
// more byte, where the predecessor's is kept.
void keep_short(member_decoder_state& d, unsigned entry, unsigned predecessor, std::uint8_t last) {
    const unsigned length = predecessor < LZW_TABLE_SIZE ? d.short_length[predecessor] : 0;
    if (length == 0 || length >= 8 || !d.keep_short_strings) {
        d.short_length[entry] = 0;
        return;
    }
    d.short_bytes[entry] = d.short_bytes[predecessor] | std::uint64_t{last} << (8 * length);
    d.short_length[entry] = static_cast<std::uint8_t>(length + 1);
}

void keep_character(member_decoder_state& d, unsigned entry, std::uint8_t c) {
    d.short_bytes[entry] = c;
    d.short_length[entry] = d.keep_short_strings ? 1 : 0;
}

// Puts the kept string of code on the stack, as a walk would leave it.
std::span<const std::uint8_t> stack_short(member_decoder_state& d, unsigned code) {
    const unsigned length = d.short_length[code];
    std::uint8_t* at = d.string_stack + STRING_STACK_SIZE - length;
    const std::uint64_t word = d.short_bytes[code];
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &word, sizeof word);  // one store, read back by one load
    } else {
        for (unsigned i = 0; i < length; ++i) at[i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
    d.stack_count = static_cast<int>(length);
    d.first_char = static_cast<std::uint8_t>(word);
    return {at, length};
}

// Puts the kept string of code below the characters stacked so far, as the
// rest of a walk would leave it; false where none is kept or it would not fit
// (the walk then goes on and meets the stack's limit as before).
bool stack_kept_below(member_decoder_state& d, unsigned code) {
    const unsigned length = d.short_length[code];
    if (length == 0 || d.stack_count + static_cast<int>(length) > STRING_STACK_SIZE - 1)
        return false;
    d.stack_count += static_cast<int>(length);
    std::uint8_t* at = d.string_stack + STRING_STACK_SIZE - d.stack_count;
    const std::uint64_t word = d.short_bytes[code];
    for (unsigned i = 0; i < length; ++i) at[i] = static_cast<std::uint8_t>(word >> (8 * i));
    d.first_char = static_cast<std::uint8_t>(word);
    return true;
}

std::span<const std::uint8_t> stacked_string(member_decoder_state& d) {
    return {d.string_stack + STRING_STACK_SIZE - d.stack_count,
            static_cast<std::size_t>(d.stack_count)};
}

unsigned crunch_hash(const crunch_state& c, std::uint16_t predecessor, std::uint8_t follower) {
    return c.multiply_hash ? hash_multiply(predecessor, follower)
                           : hash_midsquare(predecessor, follower);
}

bool is_byte(int c) {
    return c >= 0 && c <= 255;
}

}  // namespace

// ---- Packed bytes and the run-length layer ----

void settle_packed(member_decoder_state& d) {
    if (d.ahead_start != nullptr) d.window.take(static_cast<std::size_t>(d.ahead - d.ahead_start));
    d.ahead_start = d.ahead = d.ahead_end = nullptr;
}

namespace {

// Writes the string kept whole for code at out + count, as eight bytes (the
// caller has room for them), and counts its length; gives its first byte.
inline std::uint8_t put_kept_string(const member_decoder_state& d, std::uint8_t* out, unsigned code,
                                    std::size_t& count) {
    const std::uint64_t word = d.short_bytes[code];
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out + count, &word, sizeof word);
    } else {
        for (int i = 0; i < 8; ++i) out[count + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
    count += d.short_length[code];
    return static_cast<std::uint8_t>(word);
}

// Moves the rest of a string that did not fit, left on the string stack as
// the string readers leave it, to out from count on; false while some is still left.
bool move_stacked_rest(member_decoder_state& d, std::uint8_t* out, std::size_t room,
                       std::size_t& count) {
    if (d.stack_count <= 0) return true;
    const std::size_t part =
        std::min<std::size_t>(static_cast<std::size_t>(d.stack_count), room - count);
    std::memcpy(out + count, d.string_stack + STRING_STACK_SIZE - d.stack_count, part);
    count += part;
    d.stack_count -= static_cast<int>(part);
    return d.stack_count == 0;
}

// get_packed_byte once the bytes read ahead are used up: the next block of
// the window, or the input itself when the window has none.
[[gnu::noinline]] int next_packed_block(member_decoder_state& d) {
    settle_packed(d);
    if (d.member_remaining == 0) return -1;
    if (d.window.present()) {
        const std::span<const std::uint8_t> ready = d.window.ready();
        const std::size_t size = std::min<std::size_t>(ready.size(), d.member_remaining);
        if (size > 0) {
            d.ahead_start = ready.data();
            d.ahead = ready.data() + 1;
            d.ahead_end = ready.data() + size;
            --d.member_remaining;
            return ready[0];
        }
    }
    return get_packed_input_byte(d);
}

}  // namespace

int get_packed_byte(member_decoder_state& d) {
    if (d.ahead != d.ahead_end) {
        --d.member_remaining;
        return *d.ahead++;
    }
    return next_packed_block(d);
}

int get_packed_input_byte(member_decoder_state& d) {
    if (d.member_remaining == 0) return -1;
    --d.member_remaining;
    return d.input();
}

// ---- Methods 5-7 ----

unsigned hash_midsquare(std::uint16_t predecessor, std::uint8_t follower) {
    const std::uint32_t k = static_cast<std::uint16_t>(predecessor + follower) | 0x800U;
    return ((k * k) >> 6) & 0xFFF;
}

unsigned hash_multiply(std::uint16_t predecessor, std::uint8_t follower) {
    return (static_cast<std::uint16_t>(predecessor + follower) * 15073U) & 0xFFFF & 0xFFF;
}

unsigned chain_end(crunch_state& c, unsigned position) {
    // Chains are appended to only at their end and never loop; the count is
    // a guard all the same. A walk leaves every record it passed pointing at
    // the end it found, so the next walk through them takes one step.
    unsigned end = position;
    for (int steps = 0; steps < CRUNCH_TABLE_SIZE && c.table[end].next != 0; ++steps) {
        end = c.chain_ahead[end];
    }
    while (position != end && c.table[position].next != 0) {
        const unsigned ahead = c.chain_ahead[position];
        c.chain_ahead[position] = static_cast<std::uint16_t>(end);
        position = ahead;
    }
    return end;
}

unsigned find_free_slot(crunch_state& c, std::uint16_t predecessor, std::uint8_t follower) {
    const unsigned h = crunch_hash(c, predecessor, follower);
    if (c.table[h].used == 0) return h;
    const unsigned end = chain_end(c, h);
    const unsigned from = (end + 101) & (CRUNCH_TABLE_SIZE - 1);
    // The first record not in use from `from` on, wrapping at the table's
    // end; the additions stop before the table is full, so one exists, and
    // a full table gives `from` itself.
    unsigned j = from;
    constexpr unsigned words = CRUNCH_TABLE_SIZE / 64;
    std::uint64_t bits = c.used_bits[from / 64] | ((std::uint64_t{1} << (from % 64)) - 1);
    for (unsigned step = 0; step <= words; ++step) {
        if (bits != ~std::uint64_t{0}) {
            const unsigned word = (from / 64 + step) % words;
            j = word * 64 + static_cast<unsigned>(std::countr_one(bits));
            break;
        }
        const unsigned word = (from / 64 + step + 1) % words;
        bits = c.used_bits[word];
        // Back at the first word: only the records before `from` are left.
        if (step + 1 == words) bits |= ~((std::uint64_t{1} << (from % 64)) - 1);
    }
    c.table[end].next = static_cast<std::uint16_t>(j);
    // A next of 0 ends the chain: the record then joins none.
    if (j != 0) c.chain_ahead[end] = static_cast<std::uint16_t>(j);
    return j;
}

unsigned add_string(crunch_state& c, std::uint16_t predecessor, std::uint8_t follower) {
    const unsigned slot = find_free_slot(c, predecessor, follower);
    string_entry& e = c.table[slot];
    e.used = 1;
    e.next = 0;
    e.predecessor = predecessor;
    e.follower = follower;
    c.used_bits[slot / 64] |= std::uint64_t{1} << (slot % 64);
    return slot;
}

void init_string_table(member_decoder_state& d) {
    std::memset(d.crunch.table, 0, sizeof d.crunch.table);
    std::memset(d.crunch.used_bits, 0, sizeof d.crunch.used_bits);
    std::memset(d.short_length, 0, sizeof d.short_length);
    for (unsigned x = 0; x < 256; ++x)
        keep_character(d, add_string(d.crunch, NO_PRED, static_cast<std::uint8_t>(x)),
                       static_cast<std::uint8_t>(x));
}

int get_code12(member_decoder_state& d) {
    crunch_state& c = d.crunch;
    if (c.pending_nibble < 0) {
        const int b1 = get_packed_byte(d);
        if (!is_byte(b1)) return -1;
        const int b2 = get_packed_byte(d);
        if (!is_byte(b2)) return -1;
        c.pending_nibble = b2 & 0x0F;
        return (b1 << 4) | (b2 >> 4);
    }
    const int b3 = get_packed_byte(d);
    if (!is_byte(b3)) return -1;
    const int code = (c.pending_nibble << 8) | b3;
    c.pending_nibble = -1;
    return code;
}

std::span<const std::uint8_t> decode_crunched_string(member_decoder_state& d) {
    const string_entry* table = d.crunch.table;
    d.stack_count = 0;
    if (d.failure != DECODE_OK) return {};
    if (d.first_call) {
        d.first_call = false;
        const int code = get_code12(d);
        if (code < 0) return {};  // an empty member gives no bytes
        d.prev_code = static_cast<std::uint16_t>(code);
        d.first_char = table[code].follower;
        push(d, d.first_char);
        return stacked_string(d);
    }
    const int new_code = get_code12(d);
    if (new_code < 0) return {};
    return decode_crunched_code(d, static_cast<unsigned>(new_code));
}

std::span<const std::uint8_t> decode_crunched_code(member_decoder_state& d, unsigned new_code) {
    const string_entry* table = d.crunch.table;
    d.stack_count = 0;
    unsigned code = new_code;
    std::span<const std::uint8_t> s;
    // Records in use never change: a string kept for one is its walk.
    if (table[code].used != 0 && d.short_length[code] != 0) {
        s = stack_short(d, code);
    } else {
        // A record not in use is the string this very code defines: the
        // previous string and its own first character.
        if (table[code].used == 0) {
            code = d.prev_code;
            if (!push(d, d.first_char)) return {};
        }
        // Predecessors are 12-bit codes or NO_PRED; a damaged table can
        // loop, which the stack limit ends. A predecessor whose string is
        // kept (its record is in use) ends the walk in one move.
        for (;;) {
            if (stack_kept_below(d, code)) break;
            if (table[code].predecessor == NO_PRED) {
                d.first_char = table[code].follower;
                if (!push(d, d.first_char)) return {};
                break;
            }
            if (!push(d, table[code].follower)) return {};
            code = table[code].predecessor & (CRUNCH_TABLE_SIZE - 1);
        }
        s = stacked_string(d);
    }
    if (d.crunch.codes_left > 0) {
        const unsigned slot = add_string(d.crunch, d.prev_code, d.first_char);
        // The predecessor's string is kept only for a record in use.
        const bool in_use = table[d.prev_code & (CRUNCH_TABLE_SIZE - 1)].used != 0;
        keep_short(d, slot, in_use ? d.prev_code : LZW_TABLE_SIZE, d.first_char);
        --d.crunch.codes_left;
    }
    d.prev_code = static_cast<std::uint16_t>(new_code);
    return s;
}

std::size_t decode_crunched_block(member_decoder_state& d, std::span<std::uint8_t> out) {
    crunch_state& c = d.crunch;
    const string_entry* table = c.table;
    std::uint8_t* const to = out.data();
    const std::size_t room = out.size();
    std::size_t count = 0;
    for (;;) {
        if (!move_stacked_rest(d, to, room, count)) return count;
        if (d.failure != DECODE_OK) return count;
        // Codes whose string is kept, read from the bytes read ahead, while
        // eight bytes fit: as decode_crunched_code takes them, in one move each.
        // The state is kept in locals meanwhile (the output's bytes could
        // alias it) and put back before anything else reads it.
        if (!d.first_call) {
            const std::uint8_t* ahead = d.ahead;
            const std::uint8_t* const ahead_end = d.ahead_end;
            int pending = c.pending_nibble;
            std::uint32_t remaining = d.member_remaining;
            unsigned prev = d.prev_code;
            std::uint8_t first = d.first_char;
            bool walk = false;
            unsigned code = 0;
            while (room - count >= 8 && ahead_end - ahead >= 2) {
                if (pending < 0) {
                    code = static_cast<unsigned>(ahead[0]) << 4 | ahead[1] >> 4;
                    pending = ahead[1] & 0x0F;
                    ahead += 2;
                    remaining -= 2;
                } else {
                    code = static_cast<unsigned>(pending) << 8 | ahead[0];
                    pending = -1;
                    ahead += 1;
                    remaining -= 1;
                }
                // A kept string's record is in use (the table starts with none
                // kept and keeps one only for a record it adds).
                if (d.short_length[code] == 0) {
                    walk = true;
                    break;
                }
                first = put_kept_string(d, to, code, count);
                if (c.codes_left > 0) {
                    const unsigned slot = add_string(c, static_cast<std::uint16_t>(prev), first);
                    const bool in_use = table[prev & (CRUNCH_TABLE_SIZE - 1)].used != 0;
                    keep_short(d, slot, in_use ? prev : LZW_TABLE_SIZE, first);
                    --c.codes_left;
                }
                prev = code;
            }
            d.ahead = ahead;
            c.pending_nibble = pending;
            d.member_remaining = remaining;
            d.prev_code = static_cast<std::uint16_t>(prev);
            d.first_char = first;
            // Its string is put on the stack.
            if (walk && decode_crunched_code(d, code).empty()) return count;
        }
        if (d.stack_count > 0) continue;
        if (count >= room) return count;
        if (decode_crunched_string(d).empty()) return count;
    }
}

// ---- Methods 8-9 ----

int read_code(member_decoder_state& d) {
    lzw_state& z = d.lzw;
    if (z.clear_pending || z.bit_pos >= z.group_bits || z.next_code > z.width_top) {
        // A width change or a clear drops what is left of the group.
        if (z.next_code > z.width_top && z.code_bits < z.max_bits) {
            ++z.code_bits;
            z.width_top = z.code_bits == z.max_bits ? z.table_limit : (1U << z.code_bits) - 1;
        }
        if (z.clear_pending) {
            z.code_bits = 9;
            z.width_top = 511;
            z.clear_pending = false;
        }
        int got = 0;
        while (got < z.code_bits) {
            const int b = get_packed_byte(d);
            if (!is_byte(b)) break;
            z.code_group[got++] = static_cast<std::uint8_t>(b);
        }
        std::memset(z.code_group + got, 0, sizeof z.code_group - static_cast<std::size_t>(got));
        z.bit_pos = 0;
        z.group_bits = got * 8 - (z.code_bits - 1);
        // Data that end inside a code: the incomplete code is dropped.
        if (z.group_bits <= 0) return -1;
    }
    // The group is one little-endian number; a code spans at most three bytes.
    const int at = z.bit_pos >> 3;
    const std::uint32_t window = z.code_group[at] | (z.code_group[at + 1] << 8) |
                                 (static_cast<std::uint32_t>(z.code_group[at + 2]) << 16);
    const int code = static_cast<int>((window >> (z.bit_pos & 7)) & ((1U << z.code_bits) - 1));
    z.bit_pos += z.code_bits;
    return code;
}

std::span<const std::uint8_t> decode_string(member_decoder_state& d) {
    lzw_state& z = d.lzw;
    d.stack_count = 0;
    if (d.failure != DECODE_OK) return {};
    if (d.first_call) {
        if (d.method == 8) {
            const int width = get_packed_byte(d);
            if (!is_byte(width)) return {};  // no data at all: nothing to refuse
            if (width != CRUNCHED_MAX_BITS) {
                d.failure = DECODE_WIDTH_REFUSED;
                d.failure_value = width;
                return {};
            }
        }
        for (unsigned x = 0; x < 256; ++x) {
            z.suffix_of[x] = static_cast<std::uint8_t>(x);
            keep_character(d, x, static_cast<std::uint8_t>(x));
        }
        const int code = read_code(d);
        if (code < 0) return {};
        d.prev_code = static_cast<std::uint16_t>(code);
        d.first_char = static_cast<std::uint8_t>(code & 0xFF);
        d.first_call = false;
        push(d, d.first_char);
        return stacked_string(d);
    }
    const int code = read_code(d);
    if (code < 0) return {};
    return decode_lzw_code(d, code);
}

std::span<const std::uint8_t> decode_lzw_code(member_decoder_state& d, int code) {
    lzw_state& z = d.lzw;
    d.stack_count = 0;
    if (static_cast<unsigned>(code) == CLEAR_CODE) {
        z.clear_pending = true;
        z.next_code = CLEAR_CODE;
        std::memset(d.short_length + 256, 0, sizeof d.short_length - 256);
        code = read_code(d);
        if (code < 0) return {};
    }
    const int incoming = code;
    unsigned at = static_cast<unsigned>(code);
    std::span<const std::uint8_t> s;
    if (at < z.next_code && d.short_length[at] != 0) {
        s = stack_short(d, at);
    } else {
        // A code not yet in the table is the string it defines: the previous
        // string and its own first character.
        if (at >= z.next_code) {
            if (!push(d, d.first_char)) return {};
            at = d.prev_code;
        }
        // Codes are below LZW_TABLE_SIZE (13 bits at most); entries never
        // filled can loop, which the stack limit ends. A predecessor in the
        // table whose string is kept ends the walk in one move.
        for (;;) {
            if (at < z.next_code && stack_kept_below(d, at)) break;
            if (at < 256) {
                d.first_char = z.suffix_of[at];
                if (!push(d, d.first_char)) return {};
                break;
            }
            if (!push(d, z.suffix_of[at])) return {};
            at = z.prefix_of[at] & (LZW_TABLE_SIZE - 1);
        }
        s = stacked_string(d);
    }
    if (z.next_code < z.table_limit) {
        z.suffix_of[z.next_code] = d.first_char;
        z.prefix_of[z.next_code] = d.prev_code;
        // A predecessor not yet in the table has no string kept.
        keep_short(d, z.next_code, d.prev_code < z.next_code ? d.prev_code : LZW_TABLE_SIZE,
                   d.first_char);
        ++z.next_code;
    }
    d.prev_code = static_cast<std::uint16_t>(incoming);
    return s;
}

std::size_t decode_lzw_block(member_decoder_state& d, std::span<std::uint8_t> out) {
    lzw_state& z = d.lzw;
    std::uint8_t* const to = out.data();
    const std::size_t room = out.size();
    std::size_t count = 0;
    for (;;) {
        if (!move_stacked_rest(d, to, room, count)) return count;
        if (d.failure != DECODE_OK) return count;
        // Codes of the group in hand whose string is kept, while eight bytes
        // fit: as decode_lzw_code takes them, in one move each. The state is
        // kept in locals meanwhile (the output's bytes could alias it) and
        // put back before anything else reads it.
        if (!d.first_call && !z.clear_pending) {
            const unsigned code_bits = static_cast<unsigned>(z.code_bits);
            const unsigned width_top = z.width_top;
            const unsigned table_limit = z.table_limit;
            const std::uint8_t* ahead = d.ahead;
            const std::uint8_t* const ahead_end = d.ahead_end;
            std::uint32_t remaining = d.member_remaining;
            int bit_pos = z.bit_pos;
            int group_bits = z.group_bits;
            unsigned next_code = z.next_code;
            unsigned prev = d.prev_code;
            std::uint8_t first = d.first_char;
            bool walk = false;
            unsigned code = 0;
            while (room - count >= 8 && next_code <= width_top) {
                if (bit_pos >= group_bits) {
                    // The next group of the same width, whole from the bytes
                    // read ahead, as read_code reads it.
                    if (ahead_end - ahead < static_cast<long>(code_bits)) break;
                    std::memcpy(z.code_group, ahead, code_bits);
                    std::memset(z.code_group + code_bits, 0, sizeof z.code_group - code_bits);
                    ahead += code_bits;
                    remaining -= code_bits;
                    bit_pos = 0;
                    group_bits = static_cast<int>(code_bits * 8 - (code_bits - 1));
                }
                const int at = bit_pos >> 3;
                const std::uint32_t window =
                    z.code_group[at] | (z.code_group[at + 1] << 8) |
                    (static_cast<std::uint32_t>(z.code_group[at + 2]) << 16);
                code = (window >> (bit_pos & 7)) & ((1U << code_bits) - 1);
                bit_pos += static_cast<int>(code_bits);
                if (code == CLEAR_CODE || code >= next_code || d.short_length[code] == 0) {
                    walk = true;
                    break;
                }
                first = put_kept_string(d, to, code, count);
                if (next_code < table_limit) {
                    z.suffix_of[next_code] = first;
                    z.prefix_of[next_code] = static_cast<std::uint16_t>(prev);
                    keep_short(d, next_code, prev < next_code ? prev : LZW_TABLE_SIZE, first);
                    ++next_code;
                }
                prev = code;
            }
            d.ahead = ahead;
            d.member_remaining = remaining;
            z.bit_pos = bit_pos;
            z.group_bits = group_bits;
            z.next_code = next_code;
            d.prev_code = static_cast<std::uint16_t>(prev);
            d.first_char = first;
            // Its string is put on the stack.
            if (walk && decode_lzw_code(d, static_cast<int>(code)).empty()) return count;
        }
        if (d.stack_count > 0) continue;
        if (count >= room) return count;
        if (decode_string(d).empty()) return count;
    }
}
