#pragma once
// Internal to copy/: the pieces the copy engine, the squeeze steps and the
// viewer share.

#include <cstdint>

#include "console/console.h"
#include "copy/copy.h"
#include "squeeze/byte_io.h"
#include "state/state.h"

struct file_entry;
struct sq_decoder_state;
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
// The size of an output area cut from room of copy_buffer: the largest power
// of two it holds, when that is a page of the host or more. A file written in
// such pieces from its start is kept by the host a whole piece at a time,
// which costs much less than pieces that straddle its pages.
unsigned page_sized_area(unsigned room);
// Moves every byte of source through the output area into handle: a transfer result.
transfer_result stream_transfer(int (*source)(), int handle);
// stream_transfer for a source of whole blocks: the same bytes, the same flushes.
transfer_result stream_transfer_blocks(block_source source, int handle);

int create_or_error(const char* name);  // message 5 in mode 1 on failure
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

// ---- Archive members ----

// Packed bytes of the positioned member, as position_member set them.
extern std::uint32_t member_remaining;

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

// Copies a file (or the positioned member) to destination; same_dir is set when
// destination lies in the directory shown. 1 when refused because destination
// is the source (or the open archive), else 0; other failures abandon the command.
int copy_file(const file_entry& entry, const char* destination, int same_dir);

// ---- Shared by the commands ----

// The program's one SQ decoder: squeezed files and squeezed members are read
// with it, so its last byte carries from one stream to the next.
sq_decoder_state& program_sq_decoder();

// A typed destination (127 characters), a separator and an 8.3 name.
constexpr int TARGET_SIZE = LINE_SIZE + 16;
constexpr int NAME_SIZE = 13;

// The entry's file name ("NAME.EXT").
void entry_file_name(const file_entry& entry, char (&name)[NAME_SIZE]);
// Appends the entry's file name to a directory path, with a "\\" between when needed.
void append_entry_name(char (&target)[TARGET_SIZE], const file_entry& entry);
// The drive a destination path lies on (0 = A): its letter when it names one.
int destination_drive(const char* destination);
// Abandons the command with message 4 or 5 for a file name, the name's
// control characters made visible.
[[noreturn]] void report_name_error(checked_message<const char*> message, const char* name);
// Abandons the command with message 3 for the drive and its free kilobytes.
[[noreturn]] void report_no_space(int drive);

// The file a command reads through the byte streams: input_handle while it is
// open, forgotten when the file is closed (also when a command is abandoned).
struct input_file {
    owned_handle file;
    explicit input_file(int handle) : file(handle) { input_handle = handle; }
    ~input_file() { input_handle = -1; }
    void close() {
        file.close();
        input_handle = -1;
    }
};

// While it lives, a member of the open archive copied under its listed name
// (listed_name true: M, or C into a directory) is created under the name the
// archive holds ("bc.html" for BC.HTM) when that is a plain host name whose
// 8.3 form is the listed name (dos_keep_host_name). The member stays
// positioned for extraction. Outside a zoom it does nothing.
struct kept_member_name {
    kept_member_name(const file_entry& entry, bool listed_name);
    ~kept_member_name();
    kept_member_name(const kept_member_name&) = delete;
    kept_member_name& operator=(const kept_member_name&) = delete;
};

// The squeeze and unsqueeze steps of the Q command.
void squeeze_file(const file_entry& entry, const char* destination, int same_dir);
void unsqueeze_file(const file_entry& entry, const char* destination, int same_dir);
