#pragma once
// A small ARC writer for the tests and the fixture maker: the run-length
// layer, the 12-bit LZW of methods 5-7 with its hashed string table, the LZW
// of methods 8-9 with widening codes and clears, and the member headers. It
// places every string where a reader of the format looks for it; the fixtures
// made with it are proven by the independent arc and nomarch tools.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace arc_encoder {

using bytes = std::vector<std::uint8_t>;

inline bytes to_bytes(std::string_view text) {
    return bytes(text.begin(), text.end());
}

inline std::uint16_t crc16(const bytes& data) {
    unsigned crc = 0;
    for (const std::uint8_t b : data) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<std::uint16_t>(crc);
}

// Runs of three or more as x 90h n (n up to 255); every 90h as 90h 0.
inline bytes rle_encode(const bytes& data) {
    bytes out;
    std::size_t i = 0;
    while (i < data.size()) {
        const std::uint8_t c = data[i];
        std::size_t run = 1;
        while (i + run < data.size() && data[i + run] == c && run < 255) ++run;
        if (c == 0x90) {
            for (std::size_t k = 0; k < run; ++k) {
                out.push_back(0x90);
                out.push_back(0);
            }
        } else if (run >= 3) {
            out.push_back(c);
            out.push_back(0x90);
            out.push_back(static_cast<std::uint8_t>(run));
        } else {
            out.insert(out.end(), run, c);
        }
        i += run;
    }
    return out;
}

// ---- Methods 5-7 ----

struct crunch_table {
    struct record {
        bool used = false;
        std::uint8_t follower = 0;
        std::uint16_t next = 0;
        std::uint16_t predecessor = 0;
    };
    record records[4096];
    bool multiply = false;

    unsigned hash(unsigned p, unsigned f) const {
        const unsigned sum = (p + f) & 0xFFFF;
        if (multiply) return (sum * 15073U) & 0xFFFF & 0xFFF;
        const std::uint32_t k = sum | 0x800;
        return ((k * k) >> 6) & 0xFFF;
    }
    // Where (p, f) sits, or -1: its hash's chain holds every string of that hash.
    int find(unsigned p, unsigned f) const {
        unsigned j = hash(p, f);
        for (int steps = 0; steps < 4096; ++steps) {
            const record& r = records[j];
            if (r.used && r.predecessor == p && r.follower == f) return static_cast<int>(j);
            if (r.next == 0) break;
            j = r.next;
        }
        return -1;
    }
    unsigned add(unsigned p, unsigned f) {
        unsigned h = hash(p, f);
        if (records[h].used) {
            unsigned e = h;
            while (records[e].next != 0) e = records[e].next;
            unsigned j = (e + 101) & 0xFFF;
            while (records[j].used) j = (j + 1) & 0xFFF;
            records[e].next = static_cast<std::uint16_t>(j);
            h = j;
        }
        records[h] = {true, static_cast<std::uint8_t>(f), 0, static_cast<std::uint16_t>(p)};
        return h;
    }
};

// 12-bit codes, two in three bytes, most significant bits first.
inline bytes crunch_encode(const bytes& data, bool multiply) {
    auto table = std::make_unique<crunch_table>();
    table->multiply = multiply;
    for (unsigned x = 0; x < 256; ++x) table->add(0xFFFF, x);
    int codes_left = 4096 - 256;
    std::vector<unsigned> codes;
    if (!data.empty()) {
        unsigned w = static_cast<unsigned>(table->find(0xFFFF, data[0]));
        for (std::size_t i = 1; i < data.size(); ++i) {
            const int k = table->find(w, data[i]);
            if (k >= 0) {
                w = static_cast<unsigned>(k);
                continue;
            }
            codes.push_back(w);
            if (codes_left > 0) {
                table->add(w, data[i]);
                --codes_left;
            }
            w = static_cast<unsigned>(table->find(0xFFFF, data[i]));
        }
        codes.push_back(w);
    }
    bytes out;
    for (std::size_t i = 0; i < codes.size(); i += 2) {
        const unsigned a = codes[i];
        out.push_back(static_cast<std::uint8_t>(a >> 4));
        if (i + 1 < codes.size()) {
            const unsigned b = codes[i + 1];
            out.push_back(static_cast<std::uint8_t>(((a & 0xF) << 4) | (b >> 8)));
            out.push_back(static_cast<std::uint8_t>(b & 0xFF));
        } else {
            out.push_back(static_cast<std::uint8_t>((a & 0xF) << 4));
        }
    }
    return out;
}

// ---- Methods 8-9 ----

// Codes in groups of eight, least significant bits first; the width follows
// the reader's table, so it is simulated here code by code.
struct code_writer {
    int max_bits;
    unsigned limit;
    int bits = 9;
    unsigned top = 511;
    unsigned reader_next = 257;
    bool first = true;
    bool clear_pending = false;
    std::vector<unsigned> group_codes;
    int group_width = 9;
    bytes out;

    explicit code_writer(int max) : max_bits(max), limit(1U << max) {}

    void flush_group(bool whole) {
        if (group_codes.empty()) return;
        bytes g(static_cast<std::size_t>(group_width) + 2, 0);
        int pos = 0;
        for (const unsigned code : group_codes) {
            for (int b = 0; b < group_width; ++b, ++pos)
                if ((code >> b) & 1)
                    g[static_cast<std::size_t>(pos / 8)] |=
                        static_cast<std::uint8_t>(1 << (pos % 8));
        }
        const int count = whole ? group_width : (pos + 7) / 8;
        out.insert(out.end(), g.begin(), g.begin() + count);
        group_codes.clear();
    }
    void emit(unsigned code) {
        bool new_group = clear_pending || group_codes.size() == 8 || reader_next > top;
        if (reader_next > top && bits < max_bits) {
            ++bits;
            top = bits == max_bits ? limit : (1U << bits) - 1;
        }
        if (clear_pending) {
            bits = 9;
            top = 511;
            clear_pending = false;
        }
        if (new_group) {
            flush_group(true);
            group_width = bits;
        }
        group_codes.push_back(code);
        if (code == 256 && !first) {
            clear_pending = true;
            reader_next = 256;
        } else if (first) {
            first = false;
        } else if (reader_next < limit) {
            ++reader_next;
        }
    }
    bytes finish() {
        flush_group(false);
        return out;
    }
};

// A clear_after that writes no clear at all: a full table stays as it is.
constexpr unsigned NEVER_CLEAR = ~0U;

// clear_after: a clear after that many strings added (0: only when the table is full).
inline bytes lzw_encode(const bytes& data, int max_bits, unsigned clear_after = 0) {
    code_writer writer(max_bits);
    std::unordered_map<std::uint32_t, unsigned> dict;
    const unsigned limit = 1U << max_bits;
    unsigned free_entry = 257;
    if (!data.empty()) {
        unsigned w = data[0];
        for (std::size_t i = 1; i < data.size(); ++i) {
            const std::uint32_t key = (w << 8) | data[i];
            const auto found = dict.find(key);
            if (found != dict.end()) {
                w = found->second;
                continue;
            }
            writer.emit(w);
            if (free_entry < limit) dict[key] = free_entry++;
            const bool full = free_entry >= limit;
            if (clear_after != NEVER_CLEAR &&
                (full || (clear_after != 0 && free_entry - 257 >= clear_after))) {
                writer.emit(256);
                dict.clear();
                free_entry = 257;
            }
            w = data[i];
        }
        writer.emit(w);
    }
    return writer.finish();
}

// ---- Members and archives ----

// The packed data of a method's member.
inline bytes pack(int method, const bytes& data, unsigned clear_after = 0) {
    switch (method) {
        case 3:
            return rle_encode(data);
        case 5:
            return crunch_encode(data, false);
        case 6:
            return crunch_encode(rle_encode(data), false);
        case 7:
            return crunch_encode(rle_encode(data), true);
        case 8: {
            bytes out{12};
            const bytes codes = lzw_encode(rle_encode(data), 12, clear_after);
            out.insert(out.end(), codes.begin(), codes.end());
            return out;
        }
        case 9:
            return lzw_encode(data, 13, clear_after);
        default:
            return data;
    }
}

struct member {
    std::string name;
    int method = 2;
    bytes packed;
    std::uint32_t unpacked_size = 0;
    std::uint16_t crc = 0;
    std::uint16_t date = 0x0E65;  // 5 March 1987
    std::uint16_t time = 0x70E0;  // 14:07
};

inline member make_member(const std::string& name, int method, const bytes& data,
                          unsigned clear_after = 0) {
    return member{name, method, pack(method, data, clear_after),
                  static_cast<std::uint32_t>(data.size()), crc16(data)};
}

inline void put16(bytes& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

inline void put32(bytes& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The header and data of one member; a method-1 header has no unpacked size.
inline bytes member_bytes(const member& m) {
    bytes out{0x1A, static_cast<std::uint8_t>(m.method)};
    for (std::size_t i = 0; i < 13; ++i)
        out.push_back(i < m.name.size() ? static_cast<std::uint8_t>(m.name[i]) : 0);
    put32(out, static_cast<std::uint32_t>(m.packed.size()));
    put16(out, m.date);
    put16(out, m.time);
    put16(out, m.crc);
    if (m.method != 1) put32(out, m.unpacked_size);
    out.insert(out.end(), m.packed.begin(), m.packed.end());
    return out;
}

inline bytes archive(const std::vector<member>& members, bool end_mark = true) {
    bytes out;
    for (const member& m : members) {
        const bytes b = member_bytes(m);
        out.insert(out.end(), b.begin(), b.end());
    }
    if (end_mark) {
        out.push_back(0x1A);
        out.push_back(0);
    }
    return out;
}

}  // namespace arc_encoder
