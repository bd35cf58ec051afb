#pragma once
// ARC archives: the member headers and the member list, and the unpacking of
// a member of any storage method (stored, packed, squeezed, crunched,
// Crunched, squashed) with its CRC-16. The code pulls its input from a
// byte_source, keeps a member's decoding in the decoder object the caller
// passes, opens no file and prints nothing. The zoom (src/browser/) and the
// copy and view commands (src/copy/) drive it; the decoders themselves are
// declared in arc_internal.h.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "squeeze/byte_io.h"

struct sq_decoder_state;
struct sq_header;

// ---- The archive layout ----

constexpr int MAX_METHOD = 9;         // a method byte above it is refused (message 14)
constexpr int MAX_MEMBERS = 128;      // headers one zoom reads
constexpr int MEMBER_NAME_SIZE = 13;  // stored name field: 12 characters and a NUL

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

// The bytes that follow mark and method in a header of this method.
int header_fields_size(int method);
// The listing's 8-character "Stowage" text of a method 1 to 9.
const char* stowage_text(int method);
// The listing's saving percentage of a member or of the totals.
int member_sf(std::uint32_t packed_size, std::int32_t unpacked_size);

// ---- The decoder of a member ----

// Why a member's decoder stopped before the end of its data.
constexpr int DECODE_OK = 0;
constexpr int DECODE_WIDTH_REFUSED = 1;  // method 8 packed with another width: message 21
constexpr int DECODE_STACK_FULL = 2;     // a string too long for the stack: message 7
constexpr int CRUNCHED_MAX_BITS = 12;    // the only width a method-8 member may give

// The whole state of one member's decoding (its layout is arc_internal.h's).
// Large (some 200 KB): kept on the heap, made by make_member_decoder.
struct member_decoder_state;
struct member_decoder_free {
    void operator()(member_decoder_state* decoder) const;
};
using member_decoder_ptr = std::unique_ptr<member_decoder_state, member_decoder_free>;
// A new decoder. squeezed is the SQ decoder its method-4 members are read
// with (it keeps its last byte from one stream to the next), or none for one
// of the decoder's own.
member_decoder_ptr make_member_decoder(sq_decoder_state* squeezed = nullptr);

// Positions decoder on a member of method whose packed bytes input gives from
// here on: packed_size of them are the member's. A squeezed member's node
// table goes into header, which must stay in place while it is read.
void start_member(member_decoder_state& decoder, int method, byte_source input,
                  std::uint32_t packed_size, sq_header& header, byte_window window = {});
// The member's packed bytes not yet taken from the input.
std::uint32_t packed_left(const member_decoder_state& decoder);
// Why the decoder stopped (DECODE_OK when it did not give up), and the width
// a refused method-8 member gives.
int member_failure(const member_decoder_state& decoder);
int member_failure_value(const member_decoder_state& decoder);

// The viewer's reading of the member decoder was last started on: its bytes
// one at a time through a small buffer over the block decoders, ending at the
// member's end, after its packed bytes or after unpacked_size bytes,
// whichever comes first (a failure met past that last one is none of the
// member's).
struct member_byte_reader {
    member_decoder_state& decoder;
    block_buffer buffer;
    int next();
};
// Starts reader over the member start_member positioned its decoder on.
void select_member_reader(member_byte_reader& reader, std::uint32_t unpacked_size);
// The member's next unpacked byte, or -1 at its end (and on every later call).
int get_member_byte(member_byte_reader& reader);
inline int member_byte_reader::next() {
    return get_member_byte(*this);
}

// A member's unpacked size where it is not known (the tests' members alone):
// its bytes are then bounded by its packed size and its end only.
constexpr std::uint32_t NO_UNPACKED_BOUND = UINT32_MAX;

// ---- Unpacking a whole member ----

constexpr int UNPACK_DONE = 0;
constexpr int UNPACK_CRC_FAILED = 1;
constexpr int UNPACK_WRITE_FAILED = 2;
constexpr int UNPACK_ABANDONED = 3;  // a string too long for the stack: the rest is not written

// What a stored member's bytes are shown to as they are moved.
using member_bytes_seen = void (*)(void* context, std::span<const std::uint8_t> bytes);

// Where unpacked bytes go: an area that write empties whenever it is full and
// once at the end (possibly with 0 bytes); write returns false when it failed.
// move, where the output can take a stored member's bytes from the input
// itself (the host copying between two files), moves up to count of them
// from where the input stands, showing each piece moved to seen with
// seen_context, and gives the count moved; what it leaves (at the input's end
// or a failure) goes through the area as usual.
struct member_output {
    std::uint8_t* area = nullptr;
    std::size_t size = 0;
    bool (*write)(void* context, std::span<const std::uint8_t> bytes) = nullptr;
    void* context = nullptr;
    std::size_t (*move)(void* context, std::size_t count, member_bytes_seen seen,
                        void* seen_context) = nullptr;
};

// Unpacks the member start_member positioned decoder on through out, with the
// CRC of every byte written: UNPACK_DONE when it equals stored_crc,
// UNPACK_CRC_FAILED when not, UNPACK_WRITE_FAILED at once when a write fails,
// UNPACK_ABANDONED when the string stack overflowed (what is still in the
// area is then not written). member_failure says whether a decoder gave up.
// The member ends at its end, after its packed bytes or after unpacked_size
// bytes written, whichever comes first (a decoder failure met past that last
// one is none of the member's).
// packed, when given, reads the member's packed bytes from where the input
// stands (the window holds none of them) straight into a span, as a
// block_source fills it: a stored member is then read into out's area
// itself, with nothing copied on the way.
int unpack_member(member_decoder_state& decoder, std::uint16_t stored_crc,
                  std::uint32_t unpacked_size, member_output& out, block_source packed = {});
// Whether members of a method hold their bytes as they are (methods 1 and 2).
bool is_stored_method(int method);

// ---- Whole members and archives in memory, for tests and fuzzing ----

struct unpacked_member {
    int result = UNPACK_DONE;
    std::vector<std::uint8_t> bytes;
    int failure = DECODE_OK;
    int failure_value = 0;
};

// Unpacks the packed data of one member as the copy command does, with
// decoder if given (else one of its own).
unpacked_member unpack_member_bytes(int method, std::span<const std::uint8_t> packed,
                                    std::uint16_t stored_crc,
                                    std::uint32_t unpacked_size = NO_UNPACKED_BOUND,
                                    member_decoder_state* decoder = nullptr);
// Reads the same member through the byte source the viewer uses, with decoder
// if given (which then shows member_failure afterwards).
std::vector<std::uint8_t> read_member_bytes(int method, std::span<const std::uint8_t> packed,
                                            std::uint32_t unpacked_size = NO_UNPACKED_BOUND,
                                            member_decoder_state* decoder = nullptr);

// Reads the member list the way a zoom does, through read and skip (the
// archive's DOS reads and relative seeks, or bytes in memory) of context.
struct archive_reader {
    long (*read)(void* context, void* buffer, unsigned count);  // bytes read, or -1
    bool (*skip)(void* context, std::uint32_t count);           // moves the position forward
    void* context = nullptr;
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
// Up to MAX_MEMBERS headers, skipping each member's data.
archive_listing read_archive_directory(const archive_reader& reader);
// read_archive_directory over an archive in memory.
archive_listing read_archive_bytes(std::span<const std::uint8_t> archive);
// A member of an archive in memory unpacked as the copy command does, and
// read as the viewer does: the input positioned on its data, with the rest
// of the archive after them, and bounded by its header's sizes.
unpacked_member unpack_archive_member(std::span<const std::uint8_t> archive,
                                      const archive_member& member,
                                      member_decoder_state* decoder = nullptr);
std::vector<std::uint8_t> read_archive_member(std::span<const std::uint8_t> archive,
                                              const archive_member& member,
                                              member_decoder_state* decoder = nullptr);
