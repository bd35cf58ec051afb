#pragma once
// Byte streams over the copy buffer, the copy engine, the copy and mass-copy
// commands, and the viewer.

#include <cstdint>

#include "squeeze/byte_io.h"
#include "state/state.h"

struct file_entry;
struct sq_header;

// How a transfer into a handle ended.
enum transfer_result { TRANSFER_DONE, TRANSFER_CHECK_FAILED, TRANSFER_WRITE_FAILED };

constexpr unsigned NOTHING_BUFFERED = 0xFFFF;

extern int input_handle;
extern unsigned in_pos;
extern unsigned in_len;
extern unsigned out_start;
extern unsigned out_pos;
extern unsigned out_end;

void stream_start_input(unsigned refill_size);  // in_len = refill_size, in_pos = NOTHING_BUFFERED
int stream_get_byte();
// The bytes stream_get_byte holds ready, and the taking of them, for the codecs.
std::span<const std::uint8_t> stream_ready();
void stream_take(std::size_t count);
// The input stream as the codecs take it: stream_get_byte and its window.
inline constexpr byte_source STREAM_SOURCE{[](void*) { return stream_get_byte(); }, nullptr};
inline constexpr byte_window STREAM_WINDOW{[](void*) { return stream_ready(); },
                                           [](void*, std::size_t count) { stream_take(count); },
                                           nullptr};
// Delivers the bytes of the last fill that delivered any once more; nothing
// when no fill has delivered a byte since stream_start_input.
void stream_rewind();
// Bytes that would fall outside the output area (out_pos up to out_end) are dropped.
void stream_put_byte(int byte);
void stream_put_word(unsigned word);
bool stream_flush(int handle);  // true when every byte was written
// Moves every byte of source through the output area into handle: a transfer result.
transfer_result stream_transfer(int (*source)(), int handle);
// stream_transfer for a source of whole blocks: the same bytes, the same flushes.
transfer_result stream_transfer_blocks(block_source source, int handle);

int open_or_error(const char* name, int mode);  // message 4 in mode 1 on failure
int create_or_error(const char* name);          // message 5 in mode 1 on failure
// create_or_error for a caller that has just looked name up: attributes is what
// dos_get_attributes gave, -1 for no file.
int create_or_error(const char* name, int attributes);

// An open DOS handle that is closed when the owner goes out of scope, also when
// a mode 1 error abandons the command.
struct owned_handle {
    int handle = -1;
    explicit owned_handle(int h) : handle(h) {}
    ~owned_handle();
    owned_handle(const owned_handle&) = delete;
    owned_handle& operator=(const owned_handle&) = delete;
    bool is_open() const { return handle >= 0; }
    void close();  // closes now (once)
};

// ---- Archive members (the open archive of a zoom) ----

extern int archive_handle;     // -1 when no archive is open
extern char archive_name[13];  // its NAME.EXT in current_dir, "" when none
// Packed bytes of the positioned member, as position_member set them.
extern std::uint32_t member_remaining;

// Seeks the open archive to the member's data and makes it the input of the
// byte streams, with the member's packed size left to read.
void position_member(const file_entry& entry);
// Unpacks the positioned member into the open output handle through the
// output half of copy_buffer, then compares its CRC-16 (message 11 when it
// differs): a transfer result. A refused method-8 width is reported (message
// 21), a string too long for the decoder's stack abandons the command (message 7).
transfer_result extract_member(int handle, const file_entry& entry);
// The byte source the viewer reads the positioned member through (the block
// decoders the copy uses, a few hundred bytes ahead), prepared for its method;
// a squeezed member's node table goes into header. One member is read at a
// time: the source stands until the next call.
byte_source member_reader(const file_entry& entry, sq_header& header);
// After the viewer's source ended: reports why a decoder gave up, if one did.
void report_member_failure();

int copy_file(const file_entry& entry, const char* destination, int same_dir);
void copy_command(const file_entry& entry);
// What M and Q do to each tagged entry.
enum class mass_mode { copy, squeeze, unsqueeze };
void mass_copy(mass_mode mode);
void squeeze_prompt();
// V shows a file on the screen, P sends it to the printer.
enum class view_mode { screen, print };
void view_file(const file_entry& entry, view_mode mode);
