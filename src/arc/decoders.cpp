// The decoders of the storage methods: the packed bytes of a member, the
// 12-bit LZW of methods 5-7 with its hashed string table, and the LZW of
// methods 8-9 with codes that widen from 9 bits. Both LZW forms write their
// strings into the decoder's history and give its bytes in blocks. A string
// is copied, not walked through the table: a short one from its entry, a
// longer one from where it was written before (an entry's string is the
// previous string and one byte more, so it was written as soon as the entry
// was made).
#include <algorithm>
#include <bit>
#include <cstring>

#include "arc/arc_internal.h"

namespace {

constexpr std::uint32_t MAX_STRING = STRING_STACK_SIZE - 1;  // the longest the stack takes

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

bool is_byte(int c) {
    return c >= 0 && c <= 255;
}

unsigned crunch_hash(const crunch_state& c, std::uint16_t predecessor, std::uint8_t follower) {
    return c.multiply_hash ? hash_multiply(predecessor, follower)
                           : hash_midsquare(predecessor, follower);
}

// The bytes from `from` as one number of type Word, first byte lowest: the
// first eight of a string, the 32 bits of a code group from a byte on.
template <class Word>
inline Word load_word(const std::uint8_t* from) {
    Word word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, from, sizeof word);
    } else {
        for (unsigned i = 0; i < sizeof word; ++i) word |= Word{from[i]} << (8 * i);
    }
    return word;
}

// Writes the eight bytes of word at `to`, first byte lowest.
inline void store_word(std::uint8_t* to, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(to, &word, sizeof word);
    } else {
        for (int i = 0; i < 8; ++i) to[i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
}

// Copies a string of length bytes (at least one) 16 at a time, so up to 15
// bytes past its end: the history has room for them, and the string ends
// before `to`, so what a later move reads past its end is only those. Each
// 16 are read whole before they are written: the two may overlap.
inline void copy_string(std::uint8_t* to, const std::uint8_t* from, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; i += 16) {
        std::uint8_t part[16];
        std::memcpy(part, from + i, sizeof part);
        std::memcpy(to + i, part, sizeof part);
    }
}

// The head of a longer string: its first byte, and where it stands in the
// history (NO_PLACE where it is not there).
constexpr std::uint32_t NO_PLACE = 0xFFFFFFFF;
inline std::uint64_t placed_head(std::uint64_t head, std::uint32_t at) {
    return (head & 0xFF) | std::uint64_t{at} << 8;
}
inline std::uint32_t place_of(std::uint64_t head) {
    return static_cast<std::uint32_t>(head >> 8);
}

// Makes the string of a new entry: the previous string (known: its walk
// cannot change), of length bytes with its first ones head, written at at,
// and the byte `last` after it.
inline void make_string(member_decoder_state& d, unsigned entry, std::uint32_t at,
                        std::uint32_t length, std::uint64_t head, std::uint8_t last) {
    d.string_length[entry] = static_cast<std::uint16_t>(length + 1);
    d.string_head[entry] =
        length < SHORT_STRING ? head | std::uint64_t{last} << (8 * length) : placed_head(head, at);
}

// Whether the string of entry is written by a copy: its string is known, and
// kept whole, or in the history and short enough for the stack.
inline bool copied(const member_decoder_state& d, unsigned entry) {
    const unsigned length = d.string_length[entry];
    return length != 0 && (length <= SHORT_STRING ||
                           (place_of(d.string_head[entry]) != NO_PLACE && length <= MAX_STRING));
}

// Where the string of prev_code was written: it ends the history.
inline std::uint32_t prev_at(const member_decoder_state& d) {
    return d.history_fill - d.prev_length;
}

// Writes the string of an entry, of length and head, at fill in the history
// where it is copied() (a short one whole, with up to seven bytes past it):
// false where it is walked instead.
inline bool write_copied(member_decoder_state& d, std::uint32_t fill, std::uint32_t length,
                         std::uint64_t head) {
    if (length - 1 < SHORT_STRING) {
        store_word(d.history + fill, head);
        return true;
    }
    const std::uint32_t at = place_of(head);
    if (length == 0 || at == NO_PLACE || length > MAX_STRING) return false;
    copy_string(d.history + fill, d.history + at, length);
    return true;
}

// Writes the string of code at fill where it is copied(), and makes it the
// last string: false where it is walked instead.
inline bool take_copied(member_decoder_state& d, unsigned code, std::uint32_t& fill, unsigned& prev,
                        std::uint32_t& prev_length, std::uint64_t& prev_head) {
    const std::uint32_t length = d.string_length[code];
    const std::uint64_t head = d.string_head[code];
    if (!write_copied(d, fill, length, head)) return false;
    fill += length;
    prev = code;
    prev_length = length;
    prev_head = head;
    return true;
}

// Puts back what a block loop kept in locals: the history's end, the packed
// bytes read ahead up to `ahead` (from `from`), and the last string.
void end_copies(member_decoder_state& d, std::uint32_t fill, const std::uint8_t* ahead,
                const std::uint8_t* from, unsigned prev, std::uint32_t prev_length,
                std::uint64_t prev_head) {
    d.history_fill = fill;
    d.ahead = ahead;
    d.member_remaining -= static_cast<std::uint32_t>(ahead - from);
    d.prev_code = static_cast<std::uint16_t>(prev);
    d.prev_length = prev_length;
    d.prev_head = prev_head;
    d.first_char = static_cast<std::uint8_t>(prev_head);
}

// Where a block loop stopped copying strings: at a code whose string it does
// not copy (walk), or with the history at its stop (full).
struct copies_end {
    bool walk = false;
    bool full = false;
    unsigned code = 0;
};

// The string of an entry copied() at the history's end.
void put_copied(member_decoder_state& d, unsigned entry) {
    const std::uint32_t length = d.string_length[entry];
    const std::uint64_t head = d.string_head[entry];
    write_copied(d, d.history_fill, length, head);
    d.first_char = static_cast<std::uint8_t>(head);
    d.prev_length = length;
    d.prev_head = head;
    d.history_fill += length;
}

// The string walked onto the stack at the history's end.
void put_stacked(member_decoder_state& d) {
    const auto length = static_cast<std::uint32_t>(d.stack_count);
    const std::uint8_t* const from = d.string_stack + STRING_STACK_SIZE - length;
    std::memcpy(d.history + d.history_fill, from, length);
    const std::uint64_t word = load_word<std::uint64_t>(from);
    d.prev_head = length < 8 ? word & ((std::uint64_t{1} << (8 * length)) - 1) : word;
    d.prev_length = length;
    d.history_fill += length;
    d.stack_count = 0;
}

// The first code of a member: the one character c at the history's end.
void put_first(member_decoder_state& d, int code, std::uint8_t c) {
    d.prev_code = static_cast<std::uint16_t>(code);
    d.first_char = c;
    d.stack_count = 0;
    push(d, c);
    put_stacked(d);
}

// Puts the string of entry, if it is copied(), below the characters stacked
// so far, as the rest of a walk would leave them; false where it is not or
// would not fit (the walk then goes on and meets the stack's limit as before).
bool stack_copied_below(member_decoder_state& d, unsigned entry) {
    const int length = d.string_length[entry];
    if (!d.copy_strings || !copied(d, entry) || d.stack_count + length > STRING_STACK_SIZE - 1)
        return false;
    d.stack_count += length;
    std::uint8_t* const to = d.string_stack + STRING_STACK_SIZE - d.stack_count;
    const std::uint64_t head = d.string_head[entry];
    if (length <= SHORT_STRING) {
        for (int i = 0; i < length; ++i) to[i] = static_cast<std::uint8_t>(head >> (8 * i));
    } else {
        std::memcpy(to, d.history + place_of(head), static_cast<std::size_t>(length));
    }
    d.first_char = static_cast<std::uint8_t>(head);
    return true;
}

// The string of entry, walked just now, is in the history where it was
// written, if its string is known (the walk then gave just that).
void note_walked(member_decoder_state& d, unsigned entry) {
    if (d.string_length[entry] > SHORT_STRING)
        d.string_head[entry] = placed_head(d.string_head[entry], prev_at(d));
}

// Gives the history's bytes not yet given to out from count on, as far as room allows.
void give_history(member_decoder_state& d, std::uint8_t* out, std::size_t room,
                  std::size_t& count) {
    const std::size_t part = std::min<std::size_t>(d.history_fill - d.history_given, room - count);
    std::memcpy(out + count, d.history + d.history_given, part);
    d.history_given += static_cast<std::uint32_t>(part);
    count += part;
}

// Moves the last HISTORY_KEEP bytes down to the start once the history
// reaches HISTORY_SLIDE (they hold the bytes not yet given and the last
// string); the strings written before them are walked again when next used.
void slide_history(member_decoder_state& d) {
    if (d.history_fill < HISTORY_SLIDE) return;
    const std::uint32_t shift = d.history_fill - HISTORY_KEEP;
    std::memmove(d.history, d.history + shift, HISTORY_KEEP);
    d.history_fill -= shift;
    d.history_given -= shift;
    for (unsigned entry = 0; entry < LZW_TABLE_SIZE; ++entry) {
        if (d.string_length[entry] <= SHORT_STRING) continue;
        const std::uint32_t at = place_of(d.string_head[entry]);
        d.string_head[entry] = placed_head(d.string_head[entry],
                                           at != NO_PLACE && at >= shift ? at - shift : NO_PLACE);
    }
}

// Empties the history and forgets every string.
void reset_strings(member_decoder_state& d) {
    d.history_fill = d.history_given = 0;
    d.prev_length = 0;
    d.prev_head = 0;
    std::memset(d.string_length, 0, sizeof d.string_length);
}

// The string of the character x, in its entry.
void make_character(member_decoder_state& d, unsigned entry, std::uint8_t x) {
    d.string_length[entry] = 1;
    d.string_head[entry] = x;
}

// The eight codes of BITS bits of a whole group.
template <unsigned BITS>
void split_group(const std::uint8_t* group, unsigned* codes) {
    constexpr unsigned mask = (1U << BITS) - 1;
    for (unsigned i = 0; i < 8; ++i) {
        codes[i] = (load_word<std::uint32_t>(group + i * BITS / 8) >> (i * BITS % 8)) & mask;
    }
}

// The same for the widths of methods 8-9 (9 to 13 bits).
void split_group(const std::uint8_t* group, unsigned bits, unsigned* codes) {
    switch (bits) {
        case 9:
            return split_group<9>(group, codes);
        case 10:
            return split_group<10>(group, codes);
        case 11:
            return split_group<11>(group, codes);
        case 12:
            return split_group<12>(group, codes);
        default:
            return split_group<13>(group, codes);
    }
}

// The block loop of both LZW forms: the history's bytes not yet given, then
// strings copied by copy_run until out would be full or the history slides,
// a code it stops at taken by put_code, any other read and taken by
// put_next; fewer bytes than out holds only at the end of the data (or when
// d.failure is set).
template <class CopyRun, class PutCode, class PutNext>
std::size_t decode_block(member_decoder_state& d, std::span<std::uint8_t> out, CopyRun copy_run,
                         PutCode put_code, PutNext put_next) {
    std::uint8_t* const to = out.data();
    const std::size_t room = out.size();
    std::size_t count = 0;
    for (;;) {
        give_history(d, to, room, count);
        if (count >= room || d.failure != DECODE_OK) return count;
        slide_history(d);
        const auto stop = static_cast<std::uint32_t>(
            std::min<std::size_t>(HISTORY_SLIDE, d.history_fill + (room - count)));
        const copies_end end = copy_run(d, stop);
        if (end.walk ? !put_code(d, end.code) : !end.full && !put_next(d)) break;
    }
    give_history(d, to, room, count);
    return count;
}

}  // namespace

// ---- Packed bytes ----

void settle_packed(member_decoder_state& d) {
    if (d.ahead_start != nullptr) d.window.take(static_cast<std::size_t>(d.ahead - d.ahead_start));
    d.ahead_start = d.ahead = d.ahead_end = nullptr;
}

namespace {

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
    reset_strings(d);
    for (unsigned x = 0; x < 256; ++x) {
        const auto c = static_cast<std::uint8_t>(x);
        make_character(d, add_string(d.crunch, NO_PRED, c), c);
    }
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

namespace {

// Methods 5-7: writes the string of a code get_code12 gave into the history,
// and adds the string table's next string while it takes more; false when
// the string does not fit the stack.
bool put_crunched_code(member_decoder_state& d, unsigned new_code) {
    crunch_state& c = d.crunch;
    const string_entry* table = c.table;
    const std::uint32_t before_at = prev_at(d);
    const std::uint32_t before_length = d.prev_length;
    const std::uint64_t before_head = d.prev_head;
    d.stack_count = 0;
    // Only a record in use has a string known (an unused one has none, and
    // the record filled by an addition had none before it), and records in
    // use never change: their strings are their walks.
    if (d.copy_strings && copied(d, new_code)) {
        put_copied(d, new_code);
    } else {
        // A record not in use is the string this very code defines: the
        // previous string and its own first character.
        const bool in_use = table[new_code].used != 0;
        unsigned code = new_code;
        if (!in_use) {
            code = d.prev_code;
            if (!push(d, d.first_char)) return false;
        }
        // Predecessors are 12-bit codes or NO_PRED; a damaged table can
        // loop, which the stack limit ends. A predecessor whose string is
        // copied ends the walk in one move.
        for (;;) {
            if (stack_copied_below(d, code)) break;
            if (table[code].predecessor == NO_PRED) {
                d.first_char = table[code].follower;
                if (!push(d, d.first_char)) return false;
                break;
            }
            if (!push(d, table[code].follower)) return false;
            code = table[code].predecessor & (CRUNCH_TABLE_SIZE - 1);
        }
        put_stacked(d);
        if (in_use) note_walked(d, new_code);
    }
    if (c.codes_left > 0) {
        const unsigned slot = add_string(c, d.prev_code, d.first_char);
        if (d.string_length[d.prev_code] != 0) {
            make_string(d, slot, before_at, before_length, before_head, d.first_char);
        } else {
            d.string_length[slot] = 0;
        }
        --c.codes_left;
    }
    d.prev_code = static_cast<std::uint16_t>(new_code);
    return true;
}

// The next code's string, as put_crunched_code; false at the end of the data
// (or when d.failure is set).
bool put_next_crunched(member_decoder_state& d) {
    if (d.failure != DECODE_OK) return false;
    if (d.first_call) {
        d.first_call = false;
        const int code = get_code12(d);
        if (code < 0) return false;  // an empty member gives no bytes
        put_first(d, code, d.crunch.table[code].follower);
        return true;
    }
    const int code = get_code12(d);
    if (code < 0) return false;
    return put_crunched_code(d, static_cast<unsigned>(code));
}

}  // namespace

namespace {

// Methods 5-7: codes whose string is copied, read from the bytes read ahead,
// as put_crunched_code takes them, until the history reaches stop. The state
// is kept in locals meanwhile (the history's bytes could alias it) and put
// back before anything else reads it. Only after a known string: the loop
// then makes every entry from one.
copies_end copy_crunched(member_decoder_state& d, std::uint32_t stop) {
    if (d.first_call || !d.copy_strings || d.string_length[d.prev_code] == 0) return {};
    crunch_state& c = d.crunch;
    std::uint32_t fill = d.history_fill;
    const std::uint8_t* ahead = d.ahead;
    const std::uint8_t* const ahead_end = d.ahead_end;
    const std::uint8_t* const ahead_start = ahead;
    int pending = c.pending_nibble;
    int codes_left = c.codes_left;
    unsigned prev = d.prev_code;
    std::uint32_t prev_length = d.prev_length;
    std::uint64_t prev_head = d.prev_head;
    // Writes the string of code, and adds the next string while the
    // table takes more; false where code's string is walked instead.
    const auto take = [&](unsigned code) {
        const std::uint32_t length = d.string_length[code];
        const std::uint64_t head = d.string_head[code];
        if (!write_copied(d, fill, length, head)) return false;
        if (codes_left > 0) {
            const auto first = static_cast<std::uint8_t>(head);
            const unsigned slot = add_string(c, static_cast<std::uint16_t>(prev), first);
            make_string(d, slot, fill - prev_length, prev_length, prev_head, first);
            --codes_left;
        }
        prev = code;
        prev_length = length;
        prev_head = head;
        fill += length;
        return true;
    };
    bool walk = false;
    unsigned code = 0;
    // The code that ends in the half byte left, then two codes of
    // three bytes a round.
    if (pending >= 0 && ahead != ahead_end) {
        code = static_cast<unsigned>(pending) << 8 | ahead[0];
        pending = -1;
        ahead += 1;
        walk = !take(code);
    }
    while (!walk && codes_left > 0 && fill < stop && ahead_end - ahead >= 3) {
        // Both codes are read before either string is written.
        const unsigned pair =
            static_cast<unsigned>(ahead[0]) << 16 | static_cast<unsigned>(ahead[1]) << 8 | ahead[2];
        code = pair >> 12;
        pending = static_cast<int>(pair >> 8) & 0x0F;
        ahead += 2;
        if (!take(code)) {
            walk = true;
            break;
        }
        if (fill >= stop) break;
        code = pair & 0xFFF;
        pending = -1;
        ahead += 1;
        walk = !take(code);
    }
    // The table full (as it is for most of a member): strings are
    // only written, in a loop of its own that has the registers for it.
    while (!walk && pending < 0 && fill < stop && ahead_end - ahead >= 3) {
        const unsigned pair =
            static_cast<unsigned>(ahead[0]) << 16 | static_cast<unsigned>(ahead[1]) << 8 | ahead[2];
        code = pair >> 12;
        if (!take_copied(d, code, fill, prev, prev_length, prev_head)) {
            pending = static_cast<int>(pair >> 8) & 0x0F;
            ahead += 2;
            walk = true;
            break;
        }
        if (fill >= stop) {
            pending = static_cast<int>(pair >> 8) & 0x0F;
            ahead += 2;
            break;
        }
        code = pair & 0xFFF;
        ahead += 3;
        if (!take_copied(d, code, fill, prev, prev_length, prev_head)) {
            walk = true;
            break;
        }
    }
    c.codes_left = codes_left;
    c.pending_nibble = pending;
    end_copies(d, fill, ahead, ahead_start, prev, prev_length, prev_head);
    return {walk, fill >= stop, code};
}

}  // namespace

std::size_t decode_crunched_block(member_decoder_state& d, std::span<std::uint8_t> out) {
    return decode_block(d, out, copy_crunched, put_crunched_code, put_next_crunched);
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

void init_lzw_strings(member_decoder_state& d) {
    reset_strings(d);
    for (unsigned x = 0; x < 256; ++x) make_character(d, x, static_cast<std::uint8_t>(x));
}

namespace {

// Methods 8-9: writes the string of a code read_code gave into the history,
// and adds the table's next string while it takes more; false when the code
// ends the data or the string does not fit the stack.
bool put_lzw_code(member_decoder_state& d, int code) {
    lzw_state& z = d.lzw;
    if (static_cast<unsigned>(code) == CLEAR_CODE) {
        // The entries from 256 on are the member's no longer: none has a
        // string known, so that a copy is never made of one.
        std::memset(d.string_length + CLEAR_CODE, 0,
                    (z.next_code - CLEAR_CODE) * sizeof d.string_length[0]);
        z.clear_pending = true;
        z.next_code = CLEAR_CODE;
        code = read_code(d);
        if (code < 0) return false;
    }
    const std::uint32_t before_at = prev_at(d);
    const std::uint32_t before_length = d.prev_length;
    const std::uint64_t before_head = d.prev_head;
    const auto incoming = static_cast<unsigned>(code);
    d.stack_count = 0;
    // The entries from next_code on are not yet the member's (none of them
    // has a string known).
    const bool in_table = incoming < z.next_code;
    if (in_table && d.copy_strings && copied(d, incoming)) {
        put_copied(d, incoming);
    } else {
        // A code not yet in the table is the string it defines: the previous
        // string and its own first character.
        unsigned at = incoming;
        if (!in_table) {
            if (!push(d, d.first_char)) return false;
            at = d.prev_code;
        }
        // Codes are below LZW_TABLE_SIZE (13 bits at most); entries never
        // filled can loop, which the stack limit ends. A predecessor in the
        // table whose string is copied ends the walk in one move.
        for (;;) {
            if (at < z.next_code && stack_copied_below(d, at)) break;
            if (at < 256) {
                d.first_char = z.suffix_of[at];
                if (!push(d, d.first_char)) return false;
                break;
            }
            if (!push(d, z.suffix_of[at])) return false;
            at = z.prefix_of[at] & (LZW_TABLE_SIZE - 1);
        }
        put_stacked(d);
        if (in_table) note_walked(d, incoming);
    }
    if (z.next_code < z.table_limit) {
        z.suffix_of[z.next_code] = d.first_char;
        z.prefix_of[z.next_code] = d.prev_code;
        // A previous code not yet in the table has no string known.
        // The entry a clear's next code makes (at the clear code's own) has
        // none known either, so that the clear code is never taken for it.
        if (d.prev_code < z.next_code && d.string_length[d.prev_code] != 0 &&
            z.next_code != CLEAR_CODE) {
            make_string(d, z.next_code, before_at, before_length, before_head, d.first_char);
        } else {
            d.string_length[z.next_code] = 0;
        }
        ++z.next_code;
    }
    d.prev_code = static_cast<std::uint16_t>(incoming);
    return true;
}

// The next code's string, as put_lzw_code; false at the end of the data (or
// when d.failure is set).
bool put_next_lzw(member_decoder_state& d) {
    lzw_state& z = d.lzw;
    if (d.failure != DECODE_OK) return false;
    if (d.first_call) {
        if (d.method == 8) {
            const int width = get_packed_byte(d);
            if (!is_byte(width)) return false;  // no data at all: nothing to refuse
            if (width != CRUNCHED_MAX_BITS) {
                d.failure = DECODE_WIDTH_REFUSED;
                d.failure_value = width;
                return false;
            }
        }
        for (unsigned x = 0; x < 256; ++x) z.suffix_of[x] = static_cast<std::uint8_t>(x);
        const int code = read_code(d);
        if (code < 0) return false;
        d.first_call = false;
        put_first(d, code, static_cast<std::uint8_t>(code & 0xFF));
        return true;
    }
    const int code = read_code(d);
    if (code < 0) return false;
    return put_lzw_code(d, code);
}

}  // namespace

namespace {

// Methods 8-9: codes of the group in hand and the whole groups after it whose
// string is copied, as put_lzw_code takes them, until the history reaches
// stop. The state is kept in locals meanwhile (the history's bytes could
// alias it) and put back before anything else reads it. Only after a known
// string: the loop then makes every entry from one.
copies_end copy_lzw(member_decoder_state& d, std::uint32_t stop) {
    lzw_state& z = d.lzw;
    if (d.first_call || z.clear_pending || !d.copy_strings || d.string_length[d.prev_code] == 0)
        return {};
    std::uint32_t fill = d.history_fill;
    const unsigned code_bits = static_cast<unsigned>(z.code_bits);
    const unsigned code_mask = (1U << code_bits) - 1;
    const unsigned width_top = z.width_top;
    const unsigned table_limit = z.table_limit;
    const std::uint8_t* ahead = d.ahead;
    const std::uint8_t* const ahead_end = d.ahead_end;
    const std::uint8_t* const ahead_start = ahead;
    // The codes of the group in hand, then of each next group read
    // whole where it stands among the bytes read ahead.
    const std::uint8_t* group = z.code_group;
    int bit_pos = z.bit_pos;
    int group_bits = z.group_bits;
    unsigned codes[8];
    int held = 0;
    int taken = 0;
    for (int at = bit_pos; at < group_bits && held < 8; at += static_cast<int>(code_bits)) {
        const std::uint32_t bits = load_word<std::uint32_t>(group + (at >> 3));
        codes[held++] = (bits >> (at & 7)) & code_mask;
    }
    unsigned next_code = z.next_code;
    unsigned prev = d.prev_code;
    std::uint32_t prev_length = d.prev_length;
    std::uint64_t prev_head = d.prev_head;
    bool walk = false;
    unsigned code = 0;
    while (next_code <= width_top) {
        if (taken == held) {
            // The next group of the same width, whole (and two bytes
            // past it, which the bit extraction reads but uses
            // none of), as read_code reads it.
            if (ahead_end - ahead < static_cast<long>(code_bits) + 2) break;
            group = ahead;
            split_group(group, code_bits, codes);
            ahead += code_bits;
            held = 8;
            taken = 0;
            bit_pos = 0;
            group_bits = static_cast<int>(code_bits * 8 - (code_bits - 1));
        }
        code = codes[taken++];
        bit_pos += static_cast<int>(code_bits);
        // None is known for the clear code nor past the table's end.
        const std::uint32_t length = d.string_length[code];
        const std::uint64_t head = d.string_head[code];
        if (!write_copied(d, fill, length, head)) {
            walk = true;
            break;
        }
        if (next_code < table_limit) {
            const auto first = static_cast<std::uint8_t>(head);
            z.suffix_of[next_code] = first;
            z.prefix_of[next_code] = static_cast<std::uint16_t>(prev);
            make_string(d, next_code, fill - prev_length, prev_length, prev_head, first);
            ++next_code;
        }
        prev = code;
        prev_length = length;
        prev_head = head;
        fill += length;
        if (fill >= stop) break;
    }
    // The rest of a group read where it stood goes where read_code reads it.
    if (group != z.code_group && bit_pos < group_bits) {
        std::memcpy(z.code_group, group, code_bits);
        std::memset(z.code_group + code_bits, 0, sizeof z.code_group - code_bits);
    }
    z.bit_pos = bit_pos;
    z.group_bits = group_bits;
    z.next_code = next_code;
    end_copies(d, fill, ahead, ahead_start, prev, prev_length, prev_head);
    return {walk, fill >= stop, code};
}

bool put_lzw(member_decoder_state& d, unsigned code) {
    return put_lzw_code(d, static_cast<int>(code));
}

}  // namespace

std::size_t decode_lzw_block(member_decoder_state& d, std::span<std::uint8_t> out) {
    return decode_block(d, out, copy_lzw, put_lzw, put_next_lzw);
}
