// The SQ encoder: the run-length coder, the symbol count with its 16-bit
// scaling, the Huffman tree built in heap order with codes of at most 16 bits,
// the header and the packing of the codes into bytes.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "squeeze/squeeze_internal.h"

namespace {

constexpr int NO_CHILD = -1;
constexpr int FIRST_INTERNAL = SQ_SYMBOLS;

// Run-length coder states.
constexpr int RLE_START = 0;      // no history
constexpr int RLE_SENT = 1;       // a byte was sent
constexpr int RLE_NEW_DUE = 2;    // the byte that ended a count is due
constexpr int RLE_COUNT_DUE = 3;  // a run's count is due

// One input byte, added to check_word; -1 at the end.
int read_input(sq_encoder_state& e) {
    const int c = e.source();
    if (c < 0 || c > 255) return -1;
    e.check_word = static_cast<std::uint16_t>(e.check_word + c);
    ++e.bytes_read;
    return c;
}

bool is_leaf(int node) {
    return node < FIRST_INTERNAL;
}

// Scales the leaf weights so that their sum stays within ceiling: the divisor.
unsigned scale_weights(sq_node* nodes, std::uint16_t ceiling) {
    unsigned divisor;
    for (;;) {
        std::uint16_t sum = 0;
        unsigned over = 0;
        for (int i = 0; i < SQ_SYMBOLS; ++i) {
            // 16-bit arithmetic, wrapping, as the format's squeezers compute it.
            if (nodes[i].weight > static_cast<std::uint16_t>(ceiling - sum)) ++over;
            sum = static_cast<std::uint16_t>(sum + nodes[i].weight);
        }
        divisor = over + 1;
        bool raised = false;
        for (int i = 0; i < SQ_SYMBOLS; ++i) {
            if (nodes[i].weight != 0 && nodes[i].weight < divisor) {
                nodes[i].weight = static_cast<std::uint16_t>(divisor);
                raised = true;
            }
        }
        if (!raised) break;
    }
    if (divisor > 1) {
        for (int i = 0; i < SQ_SYMBOLS; ++i) {
            nodes[i].weight = static_cast<std::uint16_t>(nodes[i].weight / divisor);
        }
    }
    return divisor;
}

// Heap order: whether node a comes after node b.
bool comes_after(const sq_node* nodes, int a, int b) {
    const sq_node& x = nodes[a];
    const sq_node& y = nodes[b];
    return x.weight > y.weight || (x.weight == y.weight && x.depth > y.depth);
}

void sift_down(const sq_node* nodes, int* list, int count, int t) {
    for (;;) {
        int child = 2 * t + 1;
        if (child >= count) return;
        if (child + 1 < count && comes_after(nodes, list[child], list[child + 1])) ++child;
        if (!comes_after(nodes, list[t], list[child])) return;
        std::swap(list[t], list[child]);
        t = child;
    }
}

// Builds the tree over the leaves of non-zero weight: its root.
int build_tree(sq_node* nodes) {
    int list[SQ_SYMBOLS];
    int count = 0;
    for (int i = 0; i < SQ_SYMBOLS; ++i) {
        if (nodes[i].weight == 0) continue;
        nodes[i].depth = 0;
        list[count++] = i;
    }
    for (int t = (count - 2) / 2; t >= 0; --t) sift_down(nodes, list, count, t);
    int next = FIRST_INTERNAL;
    while (count > 1) {
        const int left = list[0];
        list[0] = list[--count];
        sift_down(nodes, list, count, 0);
        const int right = list[0];
        sq_node& parent = nodes[next];
        parent.left = static_cast<std::int16_t>(left);
        parent.right = static_cast<std::int16_t>(right);
        parent.weight = static_cast<std::uint16_t>(nodes[left].weight + nodes[right].weight);
        parent.depth =
            static_cast<std::uint16_t>(1 + std::max(nodes[left].depth, nodes[right].depth));
        list[0] = next++;
        sift_down(nodes, list, count, 0);
    }
    return count == 1 ? list[0] : SQ_END_SYMBOL;
}

// Gives each leaf below node its code: false when one would be longer than 16 bits.
bool assign_codes(sq_encoder_state& e, int node, int level, std::uint32_t code_word) {
    if (is_leaf(node)) {
        if (level > SQ_MAX_CODE_BITS) return false;
        e.code_length[node] = static_cast<std::uint16_t>(level);
        e.code[node] = static_cast<std::uint16_t>(code_word & ((1u << level) - 1));
        return true;
    }
    // Below level 16 no leaf can take a code: the attempt has failed.
    if (level >= SQ_MAX_CODE_BITS) return false;
    const sq_node& n = e.nodes[node];
    return assign_codes(e, n.left, level + 1, code_word & ~(1u << level)) &&
           assign_codes(e, n.right, level + 1, code_word | (1u << level));
}

// The value a child is written as in the header's table.
std::uint16_t child_value(const sq_encoder_state& e, int child) {
    if (is_leaf(child)) return static_cast<std::uint16_t>(-(child + 1));
    return static_cast<std::uint16_t>(e.root - child);
}

void put_header_word(sq_encoder_state& e, unsigned word) {
    e.header[e.header_size++] = static_cast<std::uint8_t>(word & 0xFF);
    e.header[e.header_size++] = static_cast<std::uint8_t>((word >> 8) & 0xFF);
}

void reset_packing(sq_encoder_state& e) {
    e.symbol = 0;
    e.code_bits = 0;
    e.code_bits_left = 0;
    e.pack_bits = 0;
    e.pack_count = 0;
    e.input_done = false;
    e.end_packed = false;
    e.symbol_position = 0;
    e.symbol_count = 0;
}

// The run-length layer in bulk writes the symbols sq_rle_next makes, in the
// same order, as bytes (every symbol but the end fits one). A run is coded
// once it ends (by another byte, by its 255th byte or by the end of the
// input), which sq_rle_next's states spread over their calls: its first
// byte, then the byte again for a run of two, or the marker and the count for
// a longer one. Every 90h is the pair 90h 0.
std::uint8_t* put_run(std::uint8_t* symbols, int run_byte, unsigned run_length) {
    const auto byte = static_cast<std::uint8_t>(run_byte);
    symbols[0] = byte;
    if (run_length == 2) {
        symbols[1] = byte;
        return symbols + 2;
    }
    if (run_length >= 3) {
        symbols[1] = SQ_RUN_MARKER;
        symbols[2] = static_cast<std::uint8_t>(run_length);
        return symbols + 3;
    }
    return symbols + 1;
}

constexpr std::uint64_t ONES = 0x0101010101010101;

// The bytes of word that are 0 marked by their high bit; above the lowest
// one marked, a byte may be marked falsely.
std::uint64_t zero_bytes(std::uint64_t word) {
    return (word - ONES) & ~word & (ONES << 7);
}

// Where the bytes equal to byte from b[from] on end, at limit at most:
// eight compared at a time.
std::size_t run_end(const std::uint8_t* b, std::size_t from, std::size_t limit, std::uint8_t byte) {
    const std::uint64_t pattern = ONES * byte;
    for (; from + 8 <= limit; from += 8) {
        const std::uint64_t differ = sq_load_word(b + from) ^ pattern;
        if (differ != 0) return from + static_cast<std::size_t>(std::countr_zero(differ) / 8);
    }
    while (from < limit && b[from] == byte) ++from;
    return from;
}

// The most symbols one input byte makes is two (90h 0); a run carried in and
// the last run at the end add three each, and the copying of eight bytes at
// a time stores up to eight past the last symbol.
constexpr std::size_t SYMBOLS_PER_FILL = SQ_SYMBOL_BUFFER / 2 - 16;

// The middle of code_runs, where no run is open at the top of the loop,
// which reads the byte after the eight it looks at: where it stopped, with
// the run it leaves open at the block's end. A stretch known to hold no 90h
// is not searched for one.
template <bool MAY_HOLD_MARKERS>
std::size_t code_stretch(const std::uint8_t* b, std::size_t n, std::size_t i,
                         std::uint8_t*& symbols, int& run_byte, unsigned& run_length) {
    while (i + 9 <= n) {
        const std::uint64_t word = sq_load_word(b + i);
        std::uint64_t marked = zero_bytes(word ^ sq_load_word(b + i + 1));
        if constexpr (MAY_HOLD_MARKERS) marked |= zero_bytes(word ^ (ONES * SQ_RUN_MARKER));
        std::memcpy(symbols, b + i, 8);
        if (marked == 0) {
            symbols += 8;
            i += 8;
            continue;
        }
        const auto plain = static_cast<std::size_t>(std::countr_zero(marked) / 8);
        symbols += plain;
        i += plain;
        const std::uint8_t byte = b[i];
        if (MAY_HOLD_MARKERS && byte == SQ_RUN_MARKER) {
            symbols[0] = SQ_RUN_MARKER;
            symbols[1] = 0;
            symbols += 2;
            ++i;
            continue;
        }
        // Two equal bytes or more.
        const std::size_t limit = std::min(n, i + 255);
        std::size_t j = i + 2;
        while (j < limit && b[j] == byte) ++j;
        if (j == n) {
            // The run may go on in the next block.
            run_byte = byte;
            run_length = static_cast<unsigned>(j - i);
            i = n;
            break;
        }
        symbols = put_run(symbols, byte, static_cast<unsigned>(j - i));
        i = j;
    }
    return i;
}

// Codes a block of input bytes into symbols, adding them to check_word: where
// the symbols written end. Eight bytes of which none is 90h and none equals
// the byte after it are eight symbols of their own, copied at once; past
// them, the first such byte starts a run or is a 90h.
std::uint8_t* code_runs(sq_encoder_state& e, std::span<const std::uint8_t> block,
                        std::uint8_t* symbols) {
    e.check_word = static_cast<std::uint16_t>(e.check_word + sq_byte_sum(block));
    e.bytes_read += static_cast<std::uint32_t>(block.size());
    const std::uint8_t* const b = block.data();
    const std::size_t n = block.size();
    std::size_t i = 0;
    int run_byte = e.run_byte;
    unsigned run_length = e.run_length;
    // The run carried from the block before goes on while its byte does.
    if (run_length > 0) {
        while (i < n && b[i] == run_byte && run_length < 255) {
            ++i;
            ++run_length;
        }
        if (i == n) {
            e.run_length = run_length;
            return symbols;
        }
        symbols = put_run(symbols, run_byte, run_length);
        run_byte = -1;
        run_length = 0;
    }
    if (std::memchr(b + i, SQ_RUN_MARKER, n - i) != nullptr) {
        i = code_stretch<true>(b, n, i, symbols, run_byte, run_length);
    } else {
        i = code_stretch<false>(b, n, i, symbols, run_byte, run_length);
    }
    for (; i < n; ++i) {
        const std::uint8_t byte = b[i];
        if (byte == run_byte && run_length < 255) {
            ++run_length;
            continue;
        }
        if (run_length > 0) symbols = put_run(symbols, run_byte, run_length);
        if (byte == SQ_RUN_MARKER) {
            symbols[0] = SQ_RUN_MARKER;
            symbols[1] = 0;
            symbols += 2;
            run_byte = -1;
            run_length = 0;
        } else {
            run_byte = byte;
            run_length = 1;
        }
    }
    e.run_byte = run_byte;
    e.run_length = run_length;
    return symbols;
}

// The first pass in bulk: how often sq_rle_next would give each symbol,
// counted as every byte once (four tables side by side, so that equal bytes
// in a row do not wait on each other), then mended for the runs the coder
// codes: a run of three to 255 equal bytes (other than 90h) is the byte, the
// marker and the count, and a longer run is cut into such runs from its
// start; every 90h is also followed by a 0. Runs are found as three equal
// bytes in a row, eight places at a time, and a run at the end of a block
// goes on into the next.
struct run_counter {
    std::int64_t counts[SQ_SYMBOLS] = {};
    std::uint32_t by_byte[4][256] = {};
    int run_byte = -1;
    std::uint64_t run_length = 0;

    void end_run(int byte, std::uint64_t length) {
        if (byte < 0 || byte == SQ_RUN_MARKER) return;
        const std::uint64_t whole = length / 255;
        const std::uint64_t rest = length % 255;
        counts[byte] -= static_cast<std::int64_t>(254 * whole);
        counts[SQ_RUN_MARKER] += static_cast<std::int64_t>(whole);
        counts[255] += static_cast<std::int64_t>(whole);
        if (rest >= 3) {
            counts[byte] -= static_cast<std::int64_t>(rest - 1);
            ++counts[SQ_RUN_MARKER];
            ++counts[rest];
        }
    }

    void count(sq_encoder_state& e, std::span<const std::uint8_t> block) {
        const std::uint8_t* b = block.data();
        const std::size_t n = block.size();
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            ++by_byte[0][b[i]];
            ++by_byte[1][b[i + 1]];
            ++by_byte[2][b[i + 2]];
            ++by_byte[3][b[i + 3]];
            ++by_byte[0][b[i + 4]];
            ++by_byte[1][b[i + 5]];
            ++by_byte[2][b[i + 6]];
            ++by_byte[3][b[i + 7]];
        }
        for (; i < n; ++i) ++by_byte[0][b[i]];
        e.bytes_read += static_cast<std::uint32_t>(n);
        // The run carried from the block before.
        i = 0;
        if (run_length > 0) {
            while (i < n && b[i] == run_byte) ++i;
            run_length += i;
            if (i == n) return;
            end_run(run_byte, run_length);
        }
        // The run the block ends with is carried on.
        std::size_t tail = n - 1;
        while (tail > i && b[tail - 1] == b[n - 1]) --tail;
        run_byte = b[n - 1];
        run_length = n - tail;
        // Runs of three or more between.
        std::size_t q = i;
        while (q + 2 < tail) {
            if (q + 10 <= tail) {
                std::uint64_t w0, w1, w2;
                std::memcpy(&w0, b + q, 8);
                std::memcpy(&w1, b + q + 1, 8);
                std::memcpy(&w2, b + q + 2, 8);
                const std::uint64_t x = (w0 ^ w1) | (w0 ^ w2);
                const std::uint64_t zero = (x - ONES) & ~x & (ONES << 7);
                if (zero == 0) {
                    q += 8;
                    continue;
                }
                // The lowest byte marked is truly three equal bytes.
                if constexpr (std::endian::native == std::endian::little) {
                    q += static_cast<std::size_t>(std::countr_zero(zero)) / 8;
                }
            }
            if (b[q] != b[q + 1] || b[q] != b[q + 2]) {
                ++q;
                continue;
            }
            const std::size_t end = run_end(b, q + 3, tail, b[q]);
            end_run(b[q], end - q);
            q = end;
        }
    }

    // The end of the input: the last run, the bytes' sum and 0 after every 90h.
    void finish(sq_encoder_state& e) {
        end_run(run_byte, run_length);
        std::uint32_t sum = 0;
        for (int c = 0; c < 256; ++c) {
            const std::uint32_t times =
                by_byte[0][c] + by_byte[1][c] + by_byte[2][c] + by_byte[3][c];
            counts[c] += times;
            sum += times * static_cast<std::uint32_t>(c);
        }
        counts[0] += by_byte[0][SQ_RUN_MARKER] + by_byte[1][SQ_RUN_MARKER] +
                     by_byte[2][SQ_RUN_MARKER] + by_byte[3][SQ_RUN_MARKER];
        counts[SQ_END_SYMBOL] = 1;
        e.check_word = static_cast<std::uint16_t>(e.check_word + sum);
    }
};

// Codes the next bytes of the input into the symbol buffer, or, once the
// source has none left, the end of the last run: the input is then done (the
// end symbol, not a byte, is packed after the symbols).
void fill_symbols(sq_encoder_state& e) {
    std::uint8_t* const symbols = e.symbols;
    std::uint8_t* written = symbols;
    const std::span<const std::uint8_t> block = e.window.ready();
    if (!block.empty()) {
        const std::span<const std::uint8_t> part =
            block.first(std::min(SYMBOLS_PER_FILL, block.size()));
        written = code_runs(e, part, symbols);
        e.window.take(part.size());
    } else {
        // The source reads on for the next block, or finds the end.
        const int c = e.source();
        if (c >= 0 && c <= 255) {
            const auto first = static_cast<std::uint8_t>(c);
            written = code_runs(e, std::span<const std::uint8_t>(&first, 1), symbols);
        } else {
            if (e.run_length > 0) written = put_run(symbols, e.run_byte, e.run_length);
            e.run_length = 0;
            e.input_done = true;
        }
    }
    e.symbol_position = 0;
    e.symbol_count = static_cast<int>(written - symbols);
}

}  // namespace

void sq_encoder_start(sq_encoder_state& e, byte_source source, byte_window window) {
    e.source = source;
    e.window = window;
    e.bytes_read = 0;
    e.check_word = 0;
    sq_rle_reset(e);
}

void sq_rle_reset(sq_encoder_state& e) {
    e.rle_state = RLE_START;
    e.last_byte = -1;
    e.new_byte = -1;
    e.run_count = 0;
    e.run_byte = -1;
    e.run_length = 0;
}

int sq_rle_next(sq_encoder_state& e) {
    switch (e.rle_state) {
        case RLE_START:
            e.rle_state = RLE_SENT;
            e.last_byte = read_input(e);
            return e.last_byte;
        case RLE_SENT: {
            // A 90h is always sent as the pair 90h 0; runs of 90h are not counted.
            if (e.last_byte == SQ_RUN_MARKER) {
                e.rle_state = RLE_START;
                return 0;
            }
            if (e.last_byte < 0) return -1;
            int n = 1;
            int c = read_input(e);
            while (c == e.last_byte && n < 255) {
                ++n;
                c = read_input(e);
            }
            e.new_byte = c;
            if (n == 1) {
                e.last_byte = c;
                return c;
            }
            if (n == 2) {
                // Two equal bytes cost less as two literals than as a run.
                e.rle_state = RLE_NEW_DUE;
                return e.last_byte;
            }
            e.run_count = n;
            e.rle_state = RLE_COUNT_DUE;
            return SQ_RUN_MARKER;
        }
        case RLE_NEW_DUE:
            e.rle_state = RLE_SENT;
            e.last_byte = e.new_byte;
            return e.last_byte;
        case RLE_COUNT_DUE:
        default:
            e.rle_state = RLE_NEW_DUE;
            return e.run_count;
    }
}

std::uint32_t sq_analyze(sq_encoder_state& e, void (*counted)()) {
    for (sq_node& n : e.nodes) n = sq_node{0, 0, NO_CHILD, NO_CHILD};
    // The end symbol counts once, after the last byte.
    if (e.window.present()) {
        run_counter counter;
        for (;;) {
            const std::span<const std::uint8_t> block = e.window.ready();
            if (!block.empty()) {
                counter.count(e, block);
                e.window.take(block.size());
                continue;
            }
            // The source reads on for the next block, or finds the end.
            const int c = e.source();
            if (c < 0 || c > 255) break;
            const auto first = static_cast<std::uint8_t>(c);
            counter.count(e, std::span<const std::uint8_t>(&first, 1));
        }
        counter.finish(e);
        // A weight stays at 65,535 once there.
        for (int i = 0; i < SQ_SYMBOLS; ++i)
            e.nodes[i].weight =
                static_cast<std::uint16_t>(std::min<std::int64_t>(counter.counts[i], 0xFFFF));
    } else {
        for (int symbol = sq_rle_next(e);; symbol = sq_rle_next(e)) {
            if (symbol < 0) symbol = SQ_END_SYMBOL;
            if (e.nodes[symbol].weight != 0xFFFF) ++e.nodes[symbol].weight;
            if (symbol == SQ_END_SYMBOL) break;
        }
    }
    if (counted != nullptr) counted();
    // Too deep a tree is built again from weights scaled under a halved ceiling.
    std::uint16_t ceiling = 0xFFFF;
    for (;;) {
        e.divisor = scale_weights(e.nodes, ceiling);
        ceiling = static_cast<std::uint16_t>(ceiling >> 1);
        e.root = build_tree(e.nodes);
        std::fill(std::begin(e.code_length), std::end(e.code_length), 0);
        if (assign_codes(e, e.root, 0, 0)) break;
    }
    reset_packing(e);
    std::uint32_t bits = 160;
    for (int i = 0; i < SQ_SYMBOLS; ++i) {
        if (e.nodes[i].weight == 0) continue;
        bits += static_cast<std::uint32_t>(e.nodes[i].weight) * e.divisor * e.code_length[i] + 32;
    }
    return bits / 8;
}

void sq_start_output(sq_encoder_state& e, const char* name, bool archive_member) {
    e.header_size = 0;
    e.header_position = 0;
    if (!archive_member) {
        put_header_word(e, SQ_MAGIC);
        put_header_word(e, e.check_word);
        if (name[0] != 0 && name[1] == ':') name += 2;
        // Twelve characters at most: a reader takes a thirteenth without its
        // NUL as the end of the name and misreads the rest.
        const std::size_t length = std::min<std::size_t>(std::strlen(name), SQ_NAME_SIZE - 2);
        std::memcpy(e.header + e.header_size, name, length);
        e.header_size += static_cast<int>(length);
        e.header[e.header_size++] = 0;
    }
    const int count = is_leaf(e.root) ? 0 : e.root - (FIRST_INTERNAL - 1);
    put_header_word(e, static_cast<unsigned>(count));
    for (int i = 0; i < count; ++i) {
        const sq_node& n = e.nodes[e.root - i];
        put_header_word(e, child_value(e, n.left));
        put_header_word(e, child_value(e, n.right));
    }
    sq_rle_reset(e);
    reset_packing(e);
}

int sq_next_output_byte(sq_encoder_state& e) {
    unsigned byte = 0;
    int need = 8;
    for (;;) {
        if (e.code_bits_left >= need) {
            if (need == 0) return static_cast<int>(byte);
            byte |= (e.code_bits & ((1u << need) - 1)) << (8 - need);
            e.code_bits = static_cast<std::uint16_t>(e.code_bits >> need);
            e.code_bits_left -= need;
            return static_cast<int>(byte & 0xFF);
        }
        byte |= static_cast<unsigned>(e.code_bits) << (8 - need);
        need -= e.code_bits_left;
        e.code_bits_left = 0;
        // Only the end symbol's last bit ends the output, never a byte value.
        if (e.symbol == SQ_END_SYMBOL) return need == 8 ? -1 : static_cast<int>(byte & 0xFF);
        const int symbol = sq_rle_next(e);
        e.symbol = symbol < 0 ? SQ_END_SYMBOL : symbol;
        e.code_bits = e.code[e.symbol];
        e.code_bits_left = e.code_length[e.symbol];
    }
}

int sq_output_byte(sq_encoder_state& e) {
    if (e.header_position < e.header_size) return e.header[e.header_position++];
    return sq_next_output_byte(e);
}

std::size_t sq_output_bytes(sq_encoder_state& e, std::span<std::uint8_t> out) {
    std::size_t count = 0;
    while (count < out.size() && e.header_position < e.header_size)
        out[count++] = e.header[e.header_position++];
    if (!e.window.present()) {
        for (; count < out.size(); ++count) {
            const int c = sq_next_output_byte(e);
            if (c < 0) break;
            out[count] = static_cast<std::uint8_t>(c);
        }
        return count;
    }
    const std::uint16_t* const code = e.code;
    const std::uint16_t* const length = e.code_length;
    std::uint8_t* write = out.data() + count;
    std::uint8_t* const end = out.data() + out.size();
    std::uint64_t bits = e.pack_bits;
    auto held = static_cast<std::size_t>(e.pack_count);
    // Codes are added to the bits held and the whole bytes among them stored
    // eight at a time, without a branch: with fewer than 8 bits held, three
    // codes of at most 16 bits still fit 64, and leave at most 6 whole bytes.
    const auto add = [&](unsigned symbol) {
        bits |= static_cast<std::uint64_t>(code[symbol]) << held;
        held += length[symbol];
    };
    const auto store = [&] {
        for (int i = 0; i < 8; ++i) write[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        write += held >> 3;
        bits >>= held & ~std::size_t{7};
        held &= 7;
    };
    for (;;) {
        // Whole bytes held over from a full block come first.
        while (held >= 8 && write < end) {
            *write++ = static_cast<std::uint8_t>(bits);
            bits >>= 8;
            held -= 8;
        }
        if (write == end) break;
        const std::uint8_t* next = e.symbols + e.symbol_position;
        const std::uint8_t* const last = e.symbols + e.symbol_count;
        if (next == last) {
            if (e.end_packed) {
                // The last byte's missing high bits are 0.
                if (held > 0) *write++ = static_cast<std::uint8_t>(bits);
                bits = 0;
                held = 0;
                break;
            }
            if (e.input_done) {
                add(SQ_END_SYMBOL);
                e.end_packed = true;
            } else {
                fill_symbols(e);
            }
            continue;
        }
        // As many groups of three as both the symbols and the room allow
        // (a store needs eight bytes of room), then one code at a time.
        const auto room = static_cast<std::size_t>(end - write);
        if (room >= 8 && last - next >= 3) {
            const std::size_t groups =
                std::min(static_cast<std::size_t>(last - next) / 3, (room - 8) / 6 + 1);
            for (const std::uint8_t* const stop = next + 3 * groups; next != stop; next += 3) {
                add(next[0]);
                add(next[1]);
                add(next[2]);
                store();
            }
            e.symbol_position = static_cast<int>(next - e.symbols);
            continue;
        }
        while (end - write >= 8 && next < last) {
            add(*next++);
            store();
        }
        // Less than eight bytes of room: one code, stored a byte at a time.
        if (end - write < 8 && next < last) add(*next++);
        e.symbol_position = static_cast<int>(next - e.symbols);
    }
    e.pack_bits = bits;
    e.pack_count = static_cast<int>(held);
    return static_cast<std::size_t>(write - out.data());
}
