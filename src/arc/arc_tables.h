#pragma once
// The constant tables of the ARC code.

#include <array>
#include <cstdint>

// CRC-16 with the polynomial 8005h in reflected bit order (A001h): entry i is
// the register after shifting the byte i through it, least significant bit first.
inline constexpr std::array<std::uint16_t, 256> crc_table = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) != 0 ? (value >> 1) ^ 0xA001 : value >> 1;
        table[i] = static_cast<std::uint16_t>(value);
    }
    return table;
}();
static_assert(crc_table[0] == 0x0000 && crc_table[1] == 0xC0C1 && crc_table[2] == 0xC181 &&
              crc_table[3] == 0x0140 && crc_table[255] == 0x4040);

// The same for eight bytes at a time: entry [k][i] is the register after the
// byte i followed by k bytes of 0, so that the register after eight bytes is
// the sum (exclusive or) of one entry for each of them.
inline constexpr std::array<std::array<std::uint16_t, 256>, 8> crc_tables8 = [] {
    std::array<std::array<std::uint16_t, 256>, 8> tables{};
    tables[0] = crc_table;
    for (int k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned before = tables[k - 1][i];
            tables[k][i] = static_cast<std::uint16_t>((before >> 8) ^ crc_table[before & 0xFF]);
        }
    return tables;
}();

// The listing's "Stowage" texts of methods 1 to 9 (index 0 unused).
inline constexpr const char* stowage_texts[10] = {
    "        ", "   --   ", "   --   ", " Packed ", "Squeezed",
    "crunched", "crunched", "crunched", "Crunched", "Squashed",
};
