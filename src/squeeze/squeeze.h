#pragma once
// The SQ format: a file (or an archive member) coded with a static Huffman code
// over run-length coded bytes. The decoder and the encoder pull their input
// from a byte_source, keep their state in the object the caller passes, and
// know no screen, no file and no DOS; the program's copy and view code drives
// them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "squeeze/byte_io.h"

// ---- The layout ----

constexpr unsigned SQ_MAGIC = 0xFF76;          // first word of a squeezed file
constexpr unsigned SQ_TRAILER_MAGIC = 0xFF77;  // first word of the date trailer
constexpr int SQ_RUN_MARKER = 0x90;            // the run-length layer's marker byte
constexpr int SQ_END_SYMBOL = 256;             // the symbol after the last byte
constexpr int SQ_NAME_SIZE = 14;               // 13 name bytes and a NUL at most
constexpr int SQ_MAX_NODES = 257;              // a node count of 258 or more is refused

// The header of a squeezed stream. It must stay in place while its stream is
// decoded: the decoder walks its node table.
struct sq_header {
    char name[SQ_NAME_SIZE];  // the stored name, always NUL-terminated ("" for a member)
    std::uint16_t checksum;   // sum of the unsqueezed bytes, modulo 65,536
    unsigned node_count;
    // Child for bit 0, then for bit 1: 0 to node_count-1 a node, negative a leaf.
    std::int16_t nodes[SQ_MAX_NODES][2];
};

// Results of sq_read_header.
constexpr int SQ_HEADER_OK = 0;
constexpr int SQ_NO_MAGIC = 1;
constexpr int SQ_TOO_MANY_NODES = 2;
constexpr int SQ_BAD_HEADER = 3;  // no nodes, or the input ended inside the header

// ---- The decoder ----

// The decoder takes the next SQ_LOOKUP_BITS bits of the stream at once: up to
// three whole codes of plain bytes, or one code of the marker or the end, or
// the node the bits lead to when no code ends within them. (Thirteen bits hold
// more codes an entry than twelve; the two tables take 64 KB.)
constexpr int SQ_LOOKUP_BITS = 13;

// The state of one squeezed stream being read. The caller owns it (one per
// stream open at a time) and reads sum once the stream has ended; the rest is
// the decoder's own.
struct sq_decoder_state {
    const sq_header* header = nullptr;  // whose node table is walked
    byte_source source;                 // where the bit stream comes from
    byte_window window;                 // source's bytes held ready, if it has any
    std::uint16_t bit_buffer = 0;       // bits not yet used, next bit in bit 0
    int bits_left = 0;                  // 0 to 16
    std::uint8_t last_byte = 0;         // last byte delivered by itself (not by a repeat or 90h 0)
    std::uint8_t repeat_count = 0;      // deliveries of last_byte still owed
    bool ended = false;                 // the end symbol (or the end of the input) was met
    std::uint16_t sum = 0;              // sum of the bytes delivered, modulo 65,536
    // What the node table makes of every pattern of SQ_LOOKUP_BITS bits:
    // its first code alone, and as many codes as one entry holds. Made at the
    // first sq_get_bytes of a stream (layout in decoder.cpp).
    bool lookup_ready = false;
    std::uint32_t first_code[1 << SQ_LOOKUP_BITS];
    std::uint32_t codes[1 << SQ_LOOKUP_BITS];
};

// Reads a header from source into header and starts decoder on it: SQ_HEADER_OK
// or a refusal code. An archive member has no magic, checksum or name: its node
// count comes first. With a window the bit stream is read from source's
// buffered bytes in bulk; without one byte by byte. Either way the input is
// consumed as a reading a bit pair at a time would consume it, so what follows
// the stream's end is where it was written. The decoder keeps its last byte
// from the stream before (a repeat at a stream's very start repeats it).
int sq_read_header(sq_decoder_state& decoder, sq_header& header, byte_source source,
                   bool archive_member, byte_window window = {});

// Fills out with the next unsqueezed bytes of decoder's stream: fewer than out
// holds only once the end symbol is decoded or the input has run out (and 0 on
// every later call). The sum of the bytes is kept in decoder.sum.
std::size_t sq_get_bytes(sq_decoder_state& decoder, std::span<std::uint8_t> out);

// The stream's bytes one at a time (for the viewer): sq_get_bytes through a
// small buffer, so the input is read somewhat ahead of the bytes delivered,
// but stands where sq_get_bytes leaves it once -1 has been returned.
struct sq_byte_reader {
    sq_decoder_state& decoder;
    block_buffer buffer;
    int next();
};
// The next unsqueezed byte, or -1 at the end (and on every later call).
inline int sq_get_byte(sq_byte_reader& reader) {
    return reader.buffer.next(
        [&reader](std::span<std::uint8_t> out) { return sq_get_bytes(reader.decoder, out); });
}
inline int sq_byte_reader::next() {
    return sq_get_byte(*this);
}

// The date trailer after a bit stream, read from source once the decoder has
// reached the end symbol: true with the DOS date and time when the marker and
// the check word are right. The trailer's first byte may already be inside the
// decoder's last pair of bytes.
bool sq_read_trailer(byte_source source, std::uint16_t& date, std::uint16_t& time);

// ---- The encoder ----

constexpr int SQ_SYMBOLS = SQ_END_SYMBOL + 1;
constexpr int SQ_TREE_NODES = 2 * SQ_SYMBOLS - 1;  // leaves 0-256, internal nodes 257-512
constexpr int SQ_MAX_CODE_BITS = 16;
// Magic, checksum, a name of 12 characters with its NUL, node count, 256 nodes.
constexpr int SQ_MAX_HEADER = 2 + 2 + 13 + 2 + 4 * (SQ_SYMBOLS - 1);
// The symbols the bulk coder makes from one stretch of input before packing them.
constexpr std::size_t SQ_SYMBOL_BUFFER = 8192;

struct sq_node {
    std::uint16_t weight;  // occurrences (leaves, possibly scaled) or the children's sum
    std::uint16_t depth;   // 0 for leaves, the subtree's height for internal nodes
    std::int16_t left;     // child for bit 0, -1 for none
    std::int16_t right;    // child for bit 1, -1 for none
};

// The state of one squeeze. The caller owns it and reads bytes_read and
// check_word; the rest is the encoder's own (the tests look at the codes).
struct sq_encoder_state {
    byte_source source;
    byte_window window;  // source's bytes held ready, if it has any
    // The run-length coder.
    int rle_state = 0;
    int last_byte = -1;
    int new_byte = -1;
    int run_count = 0;
    std::uint32_t bytes_read = 0;  // input bytes read since sq_encoder_start
    std::uint16_t check_word = 0;  // the running check value: the sum of the bytes read
    // The tree and the codes.
    sq_node nodes[SQ_TREE_NODES];
    std::uint16_t code_length[SQ_SYMBOLS];
    std::uint16_t code[SQ_SYMBOLS];  // first bit in bit 0
    int root = 0;
    unsigned divisor = 1;  // of the last scaling of the weights
    // The packing of codes into bytes.
    int symbol = 0;
    std::uint16_t code_bits = 0;  // bits of the current code not yet output, next in bit 0
    int code_bits_left = 0;
    // The header that sq_output_byte delivers before the bit stream.
    std::uint8_t header[SQ_MAX_HEADER];
    int header_size = 0;
    int header_position = 0;
    // The coding in bulk: the run of equal bytes not yet coded, the symbols
    // coded from the input but not yet packed, and the bits not yet output
    // (next in bit 0).
    int run_byte = -1;
    unsigned run_length = 0;
    std::uint8_t symbols[SQ_SYMBOL_BUFFER];
    int symbol_position = 0;
    int symbol_count = 0;
    bool input_done = false;  // the source has ended and the last run is coded
    bool end_packed = false;  // the end symbol is among the bits
    std::uint64_t pack_bits = 0;
    int pack_count = 0;
};

// Starts a squeeze reading source: check_word 0, the run-length coder reset.
// With a window both passes take source's buffered bytes in bulk.
void sq_encoder_start(sq_encoder_state& encoder, byte_source source, byte_window window = {});
// Runs the first pass to the end of the input and builds codes of at most 16
// bits: the predicted size of the squeezed file in bytes. counted (if given) is
// called once the symbols are counted, before the tree is built.
std::uint32_t sq_analyze(sq_encoder_state& encoder, void (*counted)() = nullptr);
// Prepares the second pass: the header recording name (its drive and colon
// dropped; none for an archive member), the run-length coder and the packing
// reset. The encoder's source must deliver the same bytes again.
void sq_start_output(sq_encoder_state& encoder, const char* name, bool archive_member = false);
// Fills out with the next bytes of the squeezed stream: the header, then the
// packed codes; fewer than out holds only at the stream's end. (Without a
// window the codes are made byte by byte, by the reference coder of
// squeeze_internal.h, which the tests hold the bulk coder against.)
std::size_t sq_output_bytes(sq_encoder_state& encoder, std::span<std::uint8_t> out);

// ---- Whole streams in memory, for tests and fuzzing ----

struct sq_unsqueezed {
    int header_result = SQ_BAD_HEADER;  // SQ_HEADER_OK, or why the data are not squeezed
    std::string name;                   // the stored name
    std::vector<std::uint8_t> bytes;    // what the decoder delivered
    bool checksum_ok = false;           // the bytes add up to the header's checksum
    bool has_trailer = false;           // a valid date trailer follows the bit stream
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

// Squeezes data whatever the prediction: a squeezed file recording name, with no
// date trailer (or, with archive_member, a method-4 member's data). encoder, if
// given, is the one used, and shows the codes and the check value afterwards.
std::vector<std::uint8_t> sq_squeeze_bytes(std::span<const std::uint8_t> data, const char* name,
                                           bool archive_member = false,
                                           sq_encoder_state* encoder = nullptr);

// Decodes a whole squeezed file (or, with archive_member, a method-4 member's
// data) with decoder if given (which keeps its last byte from the stream it
// read before), else with one of its own, whose last byte starts as 0.
sq_unsqueezed sq_unsqueeze_bytes(std::span<const std::uint8_t> data, bool archive_member = false,
                                 sq_decoder_state* decoder = nullptr);
