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
    e.pending_size = 0;
    e.pending_position = 0;
}

// The run-length layer in bulk: the symbols sq_rle_next makes, handed to emit
// in the same order. A run is coded once it ends (by another byte, by its
// 255th byte or by the end of the input), which sq_rle_next's states spread
// over their calls: its first byte, then the byte again for a run of two, or
// the marker and the count for a longer one. Every 90h is the pair 90h 0.
template <class Emit>
[[gnu::always_inline]] inline void end_run(int run_byte, unsigned& run_length, Emit& emit) {
    if (run_length == 0) return;
    const auto byte = static_cast<unsigned>(run_byte);
    emit(byte);
    if (run_length == 2) emit(byte);
    if (run_length >= 3) {
        emit(static_cast<unsigned>(SQ_RUN_MARKER));
        emit(run_length);
    }
    run_length = 0;
}

// Codes a block of input bytes, adding them to check_word. The run state is
// kept in locals, and the coding is inlined into its caller so that the
// packer's state stays in locals too: its stores may alias anything behind a
// pointer.
template <class Emit>
[[gnu::always_inline]] inline void code_runs(sq_encoder_state& e,
                                             std::span<const std::uint8_t> block, Emit& emit) {
    std::uint32_t sum = 0;
    for (const std::uint8_t byte : block) sum += byte;
    int run_byte = e.run_byte;
    unsigned run_length = e.run_length;
    for (const std::uint8_t byte : block) {
        if (byte == run_byte && run_length < 255) {
            ++run_length;
            continue;
        }
        end_run(run_byte, run_length, emit);
        if (byte == SQ_RUN_MARKER) {
            emit(static_cast<unsigned>(SQ_RUN_MARKER));
            emit(0u);
            run_byte = -1;
        } else {
            run_byte = byte;
            run_length = 1;
        }
    }
    e.run_byte = run_byte;
    e.run_length = run_length;
    e.check_word = static_cast<std::uint16_t>(e.check_word + sum);
    e.bytes_read += static_cast<std::uint32_t>(block.size());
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
        for (; i + 4 <= n; i += 4) {
            ++by_byte[0][b[i]];
            ++by_byte[1][b[i + 1]];
            ++by_byte[2][b[i + 2]];
            ++by_byte[3][b[i + 3]];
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
        constexpr std::uint64_t ONES = 0x0101010101010101;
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
            std::size_t end = q + 3;
            while (end < tail && b[end] == b[q]) ++end;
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

// Codes at most limit bytes of the input, or, once the source has none left,
// the end of the last run and the end symbol: false then.
template <class Emit>
[[gnu::always_inline]] inline bool code_some_input(sq_encoder_state& e, std::size_t limit,
                                                   Emit& emit) {
    const std::span<const std::uint8_t> block = e.window.ready();
    if (!block.empty()) {
        const std::span<const std::uint8_t> part = block.first(std::min(limit, block.size()));
        code_runs(e, part, emit);
        e.window.take(part.size());
        return true;
    }
    // The source reads on for the next block, or finds the end.
    const int c = e.source();
    if (c >= 0 && c <= 255) {
        const auto first = static_cast<std::uint8_t>(c);
        code_runs(e, std::span<const std::uint8_t>(&first, 1), emit);
        return true;
    }
    unsigned run_length = e.run_length;
    end_run(e.run_byte, run_length, emit);
    e.run_length = 0;
    emit(static_cast<unsigned>(SQ_END_SYMBOL));
    return false;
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
    // Codes and their lengths side by side, for one load per symbol.
    std::uint32_t codes[SQ_SYMBOLS];
    for (int i = 0; i < SQ_SYMBOLS; ++i)
        codes[i] = e.code[i] | static_cast<std::uint32_t>(e.code_length[i]) << 16;
    std::uint8_t* write = out.data() + count;
    std::uint8_t* const end = out.data() + out.size();
    std::uint64_t bits = e.pack_bits;
    int held = e.pack_count;
    // Every code is followed by a store of the next eight bytes, without a
    // branch; the whole bytes among them are kept. A code is at most 16 bits.
    auto pack = [&](unsigned symbol) {
        const std::uint32_t code = codes[symbol];
        bits |= static_cast<std::uint64_t>(code & 0xFFFF) << held;
        held += static_cast<int>(code >> 16);
        for (int i = 0; i < 8; ++i) write[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        const int whole = held >> 3;
        write += whole;
        bits >>= 8 * whole;
        held &= 7;
    };
    // An input byte makes at most five codes, 80 bits: with fewer than 8 bits
    // held, at most 10 bytes out and a store of 8 past them. The end makes at
    // most four codes.
    constexpr std::size_t MOST_PER_BYTE = 12;
    for (;;) {
        // Bytes coded earlier that did not fit come first.
        while (write < end && e.pending_position < e.pending_size)
            *write++ = e.pending[e.pending_position++];
        if (write == end) break;
        if (e.input_done) {
            // The last byte's missing high bits are 0.
            while (held > 0 && write < end) {
                *write++ = static_cast<std::uint8_t>(bits);
                bits >>= 8;
                held -= 8;
            }
            if (held < 0) held = 0;
            break;
        }
        const auto fits = static_cast<std::size_t>(end - write) / MOST_PER_BYTE;
        if (fits >= 2) {
            e.input_done = !code_some_input(e, fits - 1, pack);
            continue;
        }
        // Little room left: one byte's codes go through the pending bytes.
        std::uint8_t* const resume = write;
        write = e.pending;
        e.input_done = !code_some_input(e, 1, pack);
        e.pending_size = static_cast<int>(write - e.pending);
        e.pending_position = 0;
        write = resume;
    }
    e.pack_bits = bits;
    e.pack_count = held;
    return static_cast<std::size_t>(write - out.data());
}
