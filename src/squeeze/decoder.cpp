// The SQ decoder: the header with its node table, the bit-by-bit walk of the
// Huffman tree and the run-length layer on top of it.
#include "squeeze/squeeze.h"

sq_decoder_state sq_decoder;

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

// One symbol: a byte 0-255, SQ_END_SYMBOL, or INPUT_ENDED.
int read_symbol() {
    sq_decoder_state& d = sq_decoder;
    const sq_header& header = *d.header;
    unsigned node = 0;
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
        if (child < 0) {
            const unsigned leaf = static_cast<std::uint16_t>(child);
            if ((leaf >> 8) == 0xFE) return SQ_END_SYMBOL;
            return static_cast<int>(~leaf & 0xFF);
        }
        // A child outside the table has no meaning: the data end there, and the
        // checksum tells the reader.
        if (static_cast<unsigned>(child) >= header.node_count) return SQ_END_SYMBOL;
        node = static_cast<unsigned>(child);
    }
}

}  // namespace

int sq_read_header(sq_header& header, byte_source source, bool archive_member) {
    // A new stream starts afresh but for the last byte, which only a repeat
    // at the very start of a stream can show.
    const std::uint8_t last_byte = sq_decoder.last_byte;
    sq_decoder = sq_decoder_state{};
    sq_decoder.last_byte = last_byte;
    sq_decoder.header = &header;
    sq_decoder.source = source;
    // Until the header is accepted the stream delivers nothing.
    sq_decoder.ended = true;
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
    sq_decoder.ended = false;
    return SQ_HEADER_OK;
}

int sq_get_byte() {
    sq_decoder_state& d = sq_decoder;
    if (d.ended) return -1;
    int c;
    if (d.repeat_count != 0) {
        --d.repeat_count;
        c = d.last_byte;
    } else {
        c = read_symbol();
        if (c == SQ_RUN_MARKER) {
            const int count = read_symbol();
            if (count == 0) {
                // The pair 90h 0 is the byte 90h itself; a repeat after it
                // repeats the byte before it.
                c = SQ_RUN_MARKER;
            } else if (count >= 0 && count < SQ_END_SYMBOL) {
                // The repeat count is kept in 8 bits, as the format's readers do.
                d.repeat_count = static_cast<std::uint8_t>(count - 2);
                c = d.last_byte;
            } else {
                c = count;
            }
        } else if (c >= 0 && c < SQ_END_SYMBOL) {
            d.last_byte = static_cast<std::uint8_t>(c);
        }
    }
    if (c < 0 || c >= SQ_END_SYMBOL) {
        d.ended = true;
        return -1;
    }
    d.sum = static_cast<std::uint16_t>(d.sum + c);
    return c;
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
