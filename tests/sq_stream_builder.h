#pragma once
// Builds squeezed streams by hand for the decoder tests: a balanced tree over
// the symbols used, the header, the packed codes and an optional trailer. It
// shares nothing with the encoder, so the decoder is checked against the
// layout itself.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "squeeze/squeeze.h"

namespace sq_build {

using bytes = std::vector<std::uint8_t>;
constexpr int END = SQ_END_SYMBOL;

inline void put_word(bytes& out, unsigned word) {
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
    out.push_back(static_cast<std::uint8_t>((word >> 8) & 0xFF));
}

// A node table and the code of each symbol, as bit strings ("0101", first bit first).
struct tree {
    std::vector<std::pair<std::int16_t, std::int16_t>> nodes;
    std::string codes[SQ_END_SYMBOL + 1];
};

inline std::int16_t leaf_value(int symbol) {
    return static_cast<std::int16_t>(-(symbol + 1));
}

// Makes the subtree over symbols[first, last) and returns its child value.
inline std::int16_t build_subtree(tree& t, const std::vector<int>& symbols, std::size_t first,
                                  std::size_t last, const std::string& path) {
    if (last - first == 1) {
        t.codes[symbols[first]] = path;
        return leaf_value(symbols[first]);
    }
    const auto index = static_cast<std::int16_t>(t.nodes.size());
    t.nodes.emplace_back(0, 0);
    const std::size_t middle = first + (last - first) / 2;
    const std::int16_t left = build_subtree(t, symbols, first, middle, path + "0");
    const std::int16_t right = build_subtree(t, symbols, middle, last, path + "1");
    t.nodes[index] = {left, right};
    return index;
}

// A balanced tree over the distinct symbols of the list, with at least two leaves.
inline tree tree_for(std::vector<int> symbols) {
    std::sort(symbols.begin(), symbols.end());
    symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
    if (symbols.size() == 1) symbols.push_back(symbols[0] == 0 ? 1 : 0);
    tree t;
    build_subtree(t, symbols, 0, symbols.size(), "");
    return t;
}

// The packed codes of the symbols, bit 0 of each byte first, the last byte filled with 0.
inline bytes pack(const tree& t, const std::vector<int>& symbols) {
    bytes out;
    int bit = 0;
    for (int symbol : symbols) {
        for (char b : t.codes[symbol]) {
            if (bit == 0) out.push_back(0);
            if (b == '1') out.back() = static_cast<std::uint8_t>(out.back() | (1 << bit));
            bit = (bit + 1) % 8;
        }
    }
    return out;
}

inline void put_table(bytes& out, const tree& t) {
    put_word(out, static_cast<unsigned>(t.nodes.size()));
    for (const auto& [left, right] : t.nodes) {
        put_word(out, static_cast<std::uint16_t>(left));
        put_word(out, static_cast<std::uint16_t>(right));
    }
}

// A squeezed file: header, node table, bit stream of the symbols.
inline bytes file(const std::vector<int>& symbols, const std::string& name, unsigned checksum) {
    const tree t = tree_for(symbols);
    bytes out;
    put_word(out, SQ_MAGIC);
    put_word(out, checksum);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    put_table(out, t);
    const bytes stream = pack(t, symbols);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// A method-4 archive member: node table and bit stream only.
inline bytes member(const std::vector<int>& symbols) {
    const tree t = tree_for(symbols);
    bytes out;
    put_table(out, t);
    const bytes stream = pack(t, symbols);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

inline void put_trailer(bytes& out, unsigned date, unsigned time) {
    put_word(out, SQ_TRAILER_MAGIC);
    put_word(out, date);
    put_word(out, time);
    put_word(out, (SQ_TRAILER_MAGIC + date + time) & 0xFFFF);
}

inline unsigned sum_of(const bytes& data) {
    unsigned sum = 0;
    for (auto b : data) sum += b;
    return sum & 0xFFFF;
}

}  // namespace sq_build
