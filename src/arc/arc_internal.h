#pragma once
// Internal to arc/ (and its tests): the decoders of the storage methods, a
// member decoder's layout, the string table of methods 5-7 with its hashes,
// the history the LZW strings are copied from, and the code readers of the
// two LZW forms.

#include <cstddef>
#include <cstdint>
#include <span>

#include "arc/arc.h"
#include "squeeze/squeeze.h"

// ---- The header layout ----

constexpr std::uint8_t ARC_MARK = 0x1A;  // first byte of every header
constexpr int HEADER_START_SIZE = 2;     // mark and method
constexpr int HEADER_FIELDS_SIZE = 27;   // name, packed size, date, time, CRC, unpacked size
// Method 1 is the format's first version: its header lacks the unpacked size.
constexpr int OLD_HEADER_FIELDS_SIZE = 23;

// What a header's first two bytes announce: one of HEADER_MEMBER to HEADER_UNKNOWN_METHOD.
int classify_header_start(std::uint8_t mark, std::uint8_t method);
// Fills header from the header_fields_size(method) bytes after mark and method.
void decode_header_fields(int method, std::span<const std::uint8_t> fields, member_header& header);
// Reads one header: HEADER_MEMBER with header filled, or what ends the list
// (HEADER_END also for a header cut short).
int read_member_header(const archive_reader& reader, member_header& header);

// ---- CRC-16 of the unpacked bytes ----

// The CRC-16/ARC register check_word after bytes are shifted through it.
std::uint16_t crc16_update(std::uint16_t check_word, std::span<const std::uint8_t> bytes);

// ---- The decoders ----

constexpr int RLE_MARK = 0x90;
constexpr int STRING_STACK_SIZE = 5000;  // a string reaching it is refused (message 7)
constexpr std::uint16_t NO_PRED = 0xFFFF;
constexpr int CRUNCH_TABLE_SIZE = 4096;       // methods 5-7: 12-bit codes
constexpr int CRUNCH_ADDITIONS = 4096 - 256;  // strings the table takes after the characters
constexpr int LZW_TABLE_SIZE = 8192;          // methods 8-9: up to 13-bit codes
constexpr unsigned CLEAR_CODE = 256;
constexpr int MAX_CODE_GROUP = 13;         // bytes of a group of eight 13-bit codes
constexpr std::size_t STAGED_SIZE = 4096;  // decoded bytes held for the run-length layer

// The run-length layer of methods 3 and 6-8: a byte other than the marker
// stands for itself and is remembered; the marker and 0 are the marker
// itself; the marker and a count n give the remembered byte n times in all
// (it is already out once). A marker whose count does not follow in the data
// is dropped. The state carries across blocks.
struct rle_state {
    bool marker = false;          // a marker was read, its count not yet
    std::uint8_t remembered = 0;  // the byte a run repeats
    unsigned owed = 0;            // copies of it still to give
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
    // Two bytes of zeros past the group let the bit extraction read four
    // bytes from any code's first.
    std::uint8_t code_group[MAX_CODE_GROUP + 2];
    int group_bits = 0;
    int bit_pos = 0;
};

// The history the LZW strings (methods 5-9) are written into. Once it
// reaches HISTORY_SLIDE its last HISTORY_KEEP bytes move down to its start,
// and the strings written before those are walked again when next used.
constexpr std::uint32_t HISTORY_SIZE = 1U << 20;
constexpr std::uint32_t HISTORY_KEEP = 1U << 16;
// A string (at most STRING_STACK_SIZE - 1 bytes), and the 16 bytes a copy
// writes past it, fit after the mark.
constexpr std::uint32_t HISTORY_SLIDE = HISTORY_SIZE - STRING_STACK_SIZE - 32;
constexpr int SHORT_STRING = 8;  // bytes of a string kept whole in its entry

// The decoder of one member.
struct member_decoder_state {
    byte_source input;   // the archive, positioned on the member's data
    byte_window window;  // input's bytes held ready, if it has any
    // Packed bytes of the current member not yet delivered by get_packed_byte.
    std::uint32_t member_remaining = 0;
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
    // The method-4 stream: its decoder (the caller's, or own_squeezed).
    sq_decoder_state* squeezed = nullptr;
    sq_decoder_state own_squeezed;
    // The unpacked bytes the member may still give.
    std::uint32_t unpacked_left = 0;
    // Bytes decoded for the run-length layer (methods 6-8), from staged_at
    // to staged_count not yet expanded; staged_ended once the decoder gave
    // fewer than it had room for.
    std::uint8_t staged[STAGED_SIZE];
    std::size_t staged_at = 0;
    std::size_t staged_count = 0;
    bool staged_ended = false;
    // A string walked through the table is built from its last character
    // down: its first byte is at string_stack + STRING_STACK_SIZE - stack_count.
    // The eight bytes past it take the rest of a short string's word.
    std::uint8_t string_stack[STRING_STACK_SIZE + 8];
    int stack_count = 0;
    // The LZW strings as decoded (methods 5-9): up to history_fill, given to
    // the caller up to history_given.
    std::uint8_t history[HISTORY_SIZE];
    std::uint32_t history_fill = 0;
    std::uint32_t history_given = 0;
    // For each entry of the string table, what makes its string a copy
    // instead of a walk: its length, 0 where its walk may change (it was
    // made from an entry the table did not hold, as damaged data make it);
    // and its head: all of a short string (first byte lowest, zeros past its
    // end), or the first byte of a longer one and where it was last written
    // in the history, if it is there (it may have slid out). An entry's are
    // made with the entry, from the previous string (written just before the
    // byte the entry adds).
    std::uint16_t string_length[LZW_TABLE_SIZE];
    std::uint64_t string_head[LZW_TABLE_SIZE];
    bool copy_strings = true;  // false: every string walked (to check the two agree)
    bool first_call = false;
    std::uint16_t prev_code = 0;
    std::uint8_t first_char = 0;
    // The string of prev_code, the last in the history: its length, its first eight bytes.
    std::uint32_t prev_length = 0;
    std::uint64_t prev_head = 0;
    int failure = DECODE_OK;
    int failure_value = 0;  // the width a refused method-8 member gives
};

// Resets the run-length and LZW state of a method 1 to 9 over input.
void init_member_decoder(member_decoder_state& d, int method, byte_source input,
                         byte_window window = {});
// Fills out with the member's next unpacked bytes, as many as it may still
// give: fewer than out holds only at its end (or when d.failure is set).
std::size_t member_fill(member_decoder_state& d, std::span<std::uint8_t> out);

// The member's packed bytes: -1 after member_remaining of them. With a
// window they are read from it directly until settle_packed.
int get_packed_byte(member_decoder_state& d);
// The same, read from the input alone (none read ahead), for the squeezed
// stream, which takes the window itself through the member's bounds.
int get_packed_input_byte(member_decoder_state& d);
// Takes from the window what get_packed_byte has read from it, so that the
// input stands where the byte-wise reading would have left it.
void settle_packed(member_decoder_state& d);

// The strings of a method 5-7 member joined, into out: fewer bytes than out
// holds only at the end of the data (or when d.failure is set). What of a
// string does not fit is given by the next call.
std::size_t decode_crunched_block(member_decoder_state& d, std::span<std::uint8_t> out);
// The strings of a method 8-9 member joined, as decode_crunched_block.
std::size_t decode_lzw_block(member_decoder_state& d, std::span<std::uint8_t> out);
// The next code of 9 to 13 bits, or -1 at the end.
int read_code(member_decoder_state& d);
// The next 12-bit code, or -1 at the end.
int get_code12(member_decoder_state& d);
// Empties the history and makes the characters' strings (methods 8-9).
void init_lzw_strings(member_decoder_state& d);

// The string table of methods 5-7.
unsigned hash_midsquare(std::uint16_t predecessor, std::uint8_t follower);
unsigned hash_multiply(std::uint16_t predecessor, std::uint8_t follower);
void init_string_table(member_decoder_state& d);
unsigned chain_end(crunch_state& c, unsigned position);
unsigned find_free_slot(crunch_state& c, std::uint16_t predecessor, std::uint8_t follower);
// Puts a string into a free record: the record's place.
unsigned add_string(crunch_state& c, std::uint16_t predecessor, std::uint8_t follower);
