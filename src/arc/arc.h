#pragma once
// ARC archives: the member headers, the byte sources of the storage methods
// (stored, packed, squeezed, crunched, Crunched, squashed), the two LZW
// decoders and the members' CRC-16. The code pulls its input from a
// byte_source and keeps its state in plain structs; it opens no file and
// prints nothing. The zoom (src/browser/) and the copy and view commands
// (src/copy/) drive it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "squeeze/squeeze.h"
#include "state/state.h"

// ---- The archive layout ----

constexpr std::uint8_t ARC_MARK = 0x1A;  // first byte of every header
constexpr int MAX_METHOD = 9;            // a method byte above it is refused (message 14)
constexpr int MAX_MEMBERS = 128;         // headers one zoom reads
constexpr int MEMBER_NAME_SIZE = 13;     // stored name field: 12 characters and a NUL
constexpr int HEADER_START_SIZE = 2;     // mark and method
constexpr int HEADER_FIELDS_SIZE = 27;   // name, packed size, date, time, CRC, unpacked size
// Method 1 is the format's first version: its header lacks the unpacked size.
constexpr int OLD_HEADER_FIELDS_SIZE = 23;

// One member header as read.
struct member_header {
    char name[MEMBER_NAME_SIZE + 1];  // NUL-terminated; 13 characters when the field has no NUL
    std::uint32_t packed_size;
    std::uint16_t date;
    std::uint16_t time;
    std::uint16_t crc;
    std::int32_t unpacked_size;
    std::uint8_t method;
};

// What the first two bytes of a header announce.
constexpr int HEADER_MEMBER = 0;          // a member of a known method follows
constexpr int HEADER_END = 1;             // the end mark
constexpr int HEADER_NOT_ARCHIVE = 2;     // no mark: message 13
constexpr int HEADER_UNKNOWN_METHOD = 3;  // method above 9: message 14

int classify_header_start(std::uint8_t mark, std::uint8_t method);
// The bytes that follow mark and method in a header of this method.
int header_fields_size(int method);
// Fills header from the header_fields_size(method) bytes after mark and method.
void decode_header_fields(int method, std::span<const std::uint8_t> fields, member_header& header);
// The listing's 8-character "Stowage" text of a method 1 to 9.
const char* stowage_text(int method);
// The listing's saving percentage of a member or of the totals.
int member_sf(std::uint32_t packed_size, std::int32_t unpacked_size);

// ---- CRC-16 of the unpacked bytes ----

// Adds bytes to the CRC-16/ARC register kept in check_word.
void crc16_update(std::span<const std::uint8_t> bytes);

// ---- Decoder state ----

constexpr int RLE_MARK = 0x90;
constexpr int STRING_STACK_SIZE = 5000;  // a string reaching it is refused (message 7)
constexpr std::uint16_t NO_PRED = 0xFFFF;
constexpr int CRUNCH_TABLE_SIZE = 4096;       // methods 5-7: 12-bit codes
constexpr int CRUNCH_ADDITIONS = 4096 - 256;  // strings the table takes after the characters
constexpr int LZW_TABLE_SIZE = 8192;          // methods 8-9: up to 13-bit codes
constexpr unsigned CLEAR_CODE = 256;
constexpr int CRUNCHED_MAX_BITS = 12;  // the only width a method-8 member may give
constexpr int MAX_CODE_GROUP = 13;     // bytes of a group of eight 13-bit codes

// Why a member's decoder stopped before the end of its data.
constexpr int DECODE_OK = 0;
constexpr int DECODE_WIDTH_REFUSED = 1;  // method 8 packed with another width: message 21
constexpr int DECODE_STACK_FULL = 2;     // a string too long for the stack: message 7

struct rle_state {
    bool repeating = false;
    std::uint8_t count = 0;       // copies still to give
    std::uint8_t remembered = 0;  // the byte a run repeats
    byte_source source = nullptr;
};

// One record of the string table of methods 5-7.
struct string_entry {
    std::uint8_t used;
    std::uint8_t follower;      // the string's last character
    std::uint16_t next;         // next record of the same collision chain; 0 ends it
    std::uint16_t predecessor;  // code of the string without its last character, or NO_PRED
};

struct crunch_state {
    string_entry table[CRUNCH_TABLE_SIZE];
    // The records in use a bit each, for the probe for a free one, and for
    // each record inside a chain a later record of it, for finding its end.
    std::uint64_t used_bits[CRUNCH_TABLE_SIZE / 64];
    std::uint16_t chain_ahead[CRUNCH_TABLE_SIZE];
    int codes_left = 0;
    int pending_nibble = -1;     // the low half of a byte shared by two codes, -1 for none
    bool multiply_hash = false;  // method 7
};

struct lzw_state {
    std::uint16_t prefix_of[LZW_TABLE_SIZE];
    std::uint8_t suffix_of[LZW_TABLE_SIZE];
    int max_bits = 12;
    unsigned table_limit = 4096;
    int code_bits = 9;
    unsigned width_top = 511;
    unsigned next_code = 257;
    bool clear_pending = false;
    // Two bytes of zeros past the group let the bit extraction read three bytes anywhere.
    std::uint8_t code_group[MAX_CODE_GROUP + 2];
    int group_bits = 0;
    int bit_pos = 0;
    // The string of get_lzw_byte in hand.
    const std::uint8_t* string = nullptr;
    int string_left = 0;
};

// The decoder of the member being read; one member is read at a time.
struct member_decoder_state {
    byte_source input = nullptr;  // the archive, positioned on the member's data
    byte_window window;           // input's bytes held ready, if it has any
    // Packed bytes of the window read ahead of the stream: from ahead to
    // ahead_end still to use, from ahead_start to ahead used but not yet
    // taken from the window (settle_packed takes them).
    const std::uint8_t* ahead_start = nullptr;
    const std::uint8_t* ahead = nullptr;
    const std::uint8_t* ahead_end = nullptr;
    int method = 0;
    rle_state rle;
    crunch_state crunch;
    lzw_state lzw;
    // A string is built from its last character down: its first byte is at
    // string_stack + STRING_STACK_SIZE - stack_count. The eight bytes past
    // it take the rest of a short string's word.
    std::uint8_t string_stack[STRING_STACK_SIZE + 8];
    // The strings of up to eight bytes of the table's entries, kept whole
    // (first byte lowest) so that such a code is given in one move instead
    // of a walk: short_length 0 where none is kept. An entry's is made when
    // the entry is, from its predecessor's and its last byte, and only where
    // the walk gives the same: the predecessor's is kept, and (methods 8-9)
    // the clear code forgets all but the characters'.
    std::uint64_t short_bytes[LZW_TABLE_SIZE];
    std::uint8_t short_length[LZW_TABLE_SIZE];
    bool keep_short_strings = true;  // false: every string walked (to check the two agree)
    int stack_count = 0;
    bool first_call = false;
    std::uint16_t prev_code = 0;
    std::uint8_t first_char = 0;
    int failure = DECODE_OK;
    int failure_value = 0;  // the width a refused method-8 member gives
    // The method's own byte source behind select_member_reader's, and the
    // unpacked bytes that one may still give.
    byte_source method_source = nullptr;
    std::uint32_t unpacked_left = 0;
};
extern member_decoder_state member_decoder;

// Packed bytes of the current member not yet delivered by get_packed_byte.
extern std::uint32_t member_remaining;

// A member's unpacked size where it is not known (the tests' members alone):
// its bytes are then bounded by its packed size and its end only.
constexpr std::uint32_t NO_UNPACKED_BOUND = UINT32_MAX;

// ---- Byte sources ----

// Resets the run-length and LZW state of a method 1 to 9 over input.
void init_member_decoder(int method, byte_source input, byte_window window = {});
// Prepares the decoder of a method over input (the archive positioned on the
// member, member_remaining its packed size) and returns its byte source,
// which ends at the member's end, after its packed bytes or after its
// unpacked_size bytes, whichever comes first; a squeezed member's node table
// goes into header, which must stay in place. With a window the squeezed
// stream is read in bulk by sq_get_bytes, never past the packed bytes.
byte_source select_member_reader(int method, byte_source input, sq_header& header,
                                 std::uint32_t unpacked_size, byte_window window = {});
// The member's packed bytes: -1 after member_remaining of them. With a
// window they are read from it directly until settle_packed.
int get_packed_byte();
// The same, read from the input alone (none read ahead), for the squeezed
// stream, which takes the window itself through the member's bounds.
int get_packed_input_byte();
// Takes from the window what get_packed_byte has read from it, so that the
// input stands where the byte-wise reading would have left it.
void settle_packed();
// The run-length expansion of member_decoder.rle.source.
int get_rle_byte();
// Methods 5-7: the 12-bit LZW.
int get_crunched_byte();
// The next decoded string of a method 5-7 member, valid until the next call;
// empty at the end of the data (or when member_decoder.failure is set).
std::span<const std::uint8_t> decode_crunched_string();
// The same for a code already read.
std::span<const std::uint8_t> decode_crunched_code(unsigned code);
// The strings of a method 5-7 member joined, into out: fewer bytes than out
// holds only at the end of the data (or when member_decoder.failure is set).
// A string that does not fit is left on the stack for the next call.
std::size_t decode_crunched_block(std::span<std::uint8_t> out);
// Methods 8-9: the LZW of 9 to 12 or 13 bits, a byte at a time.
int get_lzw_byte();

// The next decoded string of a method 8-9 member, valid until the next call;
// empty at the end of the data (or when member_decoder.failure is set).
std::span<const std::uint8_t> decode_string();
// The same for a code already read.
std::span<const std::uint8_t> decode_lzw_code(int code);
// The strings of a method 8-9 member joined, into out: fewer bytes than out
// holds only at the end of the data (or when member_decoder.failure is set).
// A string that does not fit is left on the stack for the next call.
std::size_t decode_lzw_block(std::span<std::uint8_t> out);
// The next code of 9 to 13 bits, or -1 at the end.
int read_code();
// The next 12-bit code, or -1 at the end.
int get_code12();

// ---- The string table of methods 5-7 ----

unsigned hash_midsquare(std::uint16_t predecessor, std::uint8_t follower);
unsigned hash_multiply(std::uint16_t predecessor, std::uint8_t follower);
void init_string_table();
unsigned chain_end(unsigned position);
unsigned find_free_slot(std::uint16_t predecessor, std::uint8_t follower);
// Puts a string into a free record: the record's place.
unsigned add_string(std::uint16_t predecessor, std::uint8_t follower);

// ---- Unpacking a whole member ----

constexpr int UNPACK_DONE = 0;
constexpr int UNPACK_CRC_FAILED = 1;
constexpr int UNPACK_WRITE_FAILED = 2;
constexpr int UNPACK_ABANDONED = 3;  // a string too long for the stack: the rest is not written

// Where unpacked bytes go: an area that write empties whenever it is full and
// once at the end (possibly with 0 bytes); write returns false when it failed.
struct member_output {
    std::uint8_t* area = nullptr;
    std::size_t size = 0;
    bool (*write)(std::span<const std::uint8_t> bytes) = nullptr;
};

// Unpacks a member of method over input (positioned, member_remaining set)
// through out, with the CRC of every byte written kept in check_word:
// UNPACK_DONE when it equals stored_crc, UNPACK_CRC_FAILED when not,
// UNPACK_WRITE_FAILED at once when a write fails, UNPACK_ABANDONED when the
// string stack overflowed. member_decoder.failure says whether a decoder gave up.
// The member ends at its end, after its packed bytes or after unpacked_size
// bytes written, whichever comes first (a decoder failure met past that last
// one is none of the member's). With a window the packed bytes are taken in
// bulk, the same bytes as input would give.
int unpack_member(int method, byte_source input, std::uint16_t stored_crc,
                  std::uint32_t unpacked_size, member_output& out, byte_window window = {});

// ---- Whole members and archives in memory, for tests and fuzzing ----

struct unpacked_member {
    int result = UNPACK_DONE;
    std::vector<std::uint8_t> bytes;
    int failure = DECODE_OK;
    int failure_value = 0;
};

// Unpacks the packed data of one member as the copy command does.
unpacked_member unpack_member_bytes(int method, std::span<const std::uint8_t> packed,
                                    std::uint16_t stored_crc,
                                    std::uint32_t unpacked_size = NO_UNPACKED_BOUND);
// Reads the same member through the byte source the viewer uses.
std::vector<std::uint8_t> read_member_bytes(int method, std::span<const std::uint8_t> packed,
                                            std::uint32_t unpacked_size = NO_UNPACKED_BOUND);

// Reads the member list the way a zoom does, through read and skip (the
// archive's DOS reads and relative seeks, or bytes in memory).
struct archive_reader {
    long (*read)(void* buffer, unsigned count);  // bytes read, or -1
    bool (*skip)(std::uint32_t count);           // moves the position forward
};
struct archive_member {
    member_header header;
    std::uint32_t data_offset;  // of the first data byte, added up in 32 bits
};
struct archive_listing {
    std::vector<archive_member> members;  // at most MAX_MEMBERS
    int stop = HEADER_END;                // what ended the list
    int stop_method = 0;                  // the refused method byte
};
// Reads one header: HEADER_MEMBER with header filled, or what ends the list
// (HEADER_END also for a header cut short).
int read_member_header(const archive_reader& reader, member_header& header);
// Up to MAX_MEMBERS headers, skipping each member's data.
archive_listing read_archive_directory(const archive_reader& reader);
// read_archive_directory over an archive in memory.
archive_listing read_archive_bytes(std::span<const std::uint8_t> archive);
// A member of an archive in memory unpacked as the copy command does, and
// read as the viewer does: the input positioned on its data, with the rest
// of the archive after them, and bounded by its header's sizes.
unpacked_member unpack_archive_member(std::span<const std::uint8_t> archive,
                                      const archive_member& member);
std::vector<std::uint8_t> read_archive_member(std::span<const std::uint8_t> archive,
                                              const archive_member& member);
