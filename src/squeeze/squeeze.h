#pragma once
// The SQ format: a file (or an archive member) coded with a static Huffman code
// over run-length coded bytes. The decoder and the encoder pull their input
// from a byte_source and know no screen, no file and no DOS; the program's
// copy and view code drives them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "state/state.h"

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
// the node the bits lead to when no code ends within them.
constexpr int SQ_LOOKUP_BITS = 12;

// One squeezed stream is read at a time: the state of that stream.
struct sq_decoder_state {
    const sq_header* header = nullptr;  // whose node table is walked
    byte_source source = nullptr;       // where the bit stream comes from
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
extern sq_decoder_state sq_decoder;

// Reads a header from source into header and starts the decoder on it: SQ_HEADER_OK
// or a refusal code. An archive member has no magic, checksum or name: its node
// count comes first. With a window the bit stream is read from source's
// buffered bytes in bulk, consuming exactly what the byte-wise reading would.
int sq_read_header(sq_header& header, byte_source source, bool archive_member,
                   byte_window window = {});

// A byte_source over the stream of the last sq_read_header: the next unsqueezed
// byte, or -1 once the end symbol is decoded or the input has run out (and on
// every later call).
int sq_get_byte();
// A block_source over the same stream: what as many sq_get_byte calls as out
// has room for would deliver, the sum and the input consumed kept the same.
std::size_t sq_get_bytes(std::span<std::uint8_t> out);

// The date trailer after a bit stream, read from source once sq_get_byte has
// returned -1 at the end symbol: true with the DOS date and time when the
// marker and the check word are right. The trailer's first byte may already be
// inside the decoder's last pair of bytes.
bool sq_read_trailer(byte_source source, std::uint16_t& date, std::uint16_t& time);

// ---- The encoder ----

// The 16-bit running check value: the sum of the bytes the encoder reads (and,
// while an archive member is extracted, its CRC-16).
extern std::uint16_t check_word;

constexpr int SQ_SYMBOLS = SQ_END_SYMBOL + 1;
constexpr int SQ_TREE_NODES = 2 * SQ_SYMBOLS - 1;  // leaves 0-256, internal nodes 257-512
constexpr int SQ_MAX_CODE_BITS = 16;
// Magic, checksum, a name of 12 characters with its NUL, node count, 256 nodes.
constexpr int SQ_MAX_HEADER = 2 + 2 + 13 + 2 + 4 * (SQ_SYMBOLS - 1);

struct sq_node {
    std::uint16_t weight;  // occurrences (leaves, possibly scaled) or the children's sum
    std::uint16_t depth;   // 0 for leaves, the subtree's height for internal nodes
    std::int16_t left;     // child for bit 0, -1 for none
    std::int16_t right;    // child for bit 1, -1 for none
};

// One file is squeezed at a time: the state of that squeeze.
struct sq_encoder_state {
    byte_source source = nullptr;
    byte_window window;  // source's bytes held ready, if it has any
    // The run-length coder.
    int rle_state = 0;
    int last_byte = -1;
    int new_byte = -1;
    int run_count = 0;
    std::uint32_t bytes_read = 0;  // input bytes read since sq_encoder_start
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
    // The coding in bulk: the run of equal bytes not yet coded, the bits
    // not yet output (next in bit 0), and the few bytes coded that did not
    // fit into the caller's block.
    int run_byte = -1;
    unsigned run_length = 0;
    std::uint64_t pack_bits = 0;
    int pack_count = 0;
    bool input_done = false;
    std::uint8_t pending[32];
    int pending_size = 0;
    int pending_position = 0;
};
extern sq_encoder_state sq_encoder;

// Starts a squeeze reading source: check_word 0, the run-length coder reset.
// With a window both passes take source's buffered bytes in bulk.
void sq_encoder_start(byte_source source, byte_window window = {});
// Puts the run-length coder back to its first state (for the second pass).
void sq_rle_reset();
// A byte_source of run-length symbols of the input: 0-255, or -1 after the last.
int sq_rle_next();
// Runs the first pass to the end of the input and builds codes of at most 16
// bits: the predicted size of the squeezed file in bytes. counted (if given) is
// called once the symbols are counted, before the tree is built.
std::uint32_t sq_analyze(void (*counted)() = nullptr);
// Prepares the second pass: the header recording name (its drive and colon
// dropped; none for an archive member), the run-length coder and the packing
// reset. The input must deliver the same bytes again.
void sq_start_output(const char* name, bool archive_member = false);
// A byte_source over the packed codes: the next byte, or -1 after the end
// symbol's last bit.
int sq_next_output_byte();
// A byte_source over the whole squeezed stream: the header, then the packed codes.
int sq_output_byte();
// A block_source over the same stream: what as many sq_output_byte calls as
// out has room for would deliver, the input read and check_word kept the same.
std::size_t sq_output_bytes(std::span<std::uint8_t> out);

// ---- Whole streams in memory, for tests and fuzzing ----

// One span of bytes in memory read as a byte_source with its window: how the
// one-call entries over bytes (and the benchmarks) feed the codecs. One span at
// a time, as a byte_source carries no context.
struct memory_source_state {
    std::span<const std::uint8_t> data;
    std::size_t position = 0;
};
extern memory_source_state memory_source;
void memory_source_start(std::span<const std::uint8_t> data);
int memory_source_byte();
extern const byte_window MEMORY_SOURCE_WINDOW;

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
// date trailer (or, with archive_member, a method-4 member's data).
std::vector<std::uint8_t> sq_squeeze_bytes(std::span<const std::uint8_t> data, const char* name,
                                           bool archive_member = false);

// Decodes a whole squeezed file (or, with archive_member, a method-4 member's data).
sq_unsqueezed sq_unsqueeze_bytes(std::span<const std::uint8_t> data, bool archive_member = false);
