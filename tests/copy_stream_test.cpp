// The byte streams over copy_buffer: the refill rule of stream_get_byte, the
// rewind, the output area and the transfer loop, on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "console/console.h"
#include "copy/copy_internal.h"
#include "dos/dos.h"
#include "state/state.h"
#include "support/mapped_drives.h"

namespace {

// Each test gets its own drive C and a 64-byte block standing as copy_buffer. The stream calls
// pass no stream object: they share globals such as input_handle, in_pos, in_len and the out_
// positions, so a test sets the ones it needs before its first call. TearDown closes the input and
// detaches the block before the vector frees it.
class stream_test : public ::testing::Test {
   protected:
    mapped_drives drives{"C", layer_start::whole};
    // A reference into drives, so drives must stay declared above it: members are initialised in
    // order of declaration.
    const temp_dir& dir = drives.dir('C');
    std::vector<std::uint8_t> block;

    void SetUp() override { use_block(64); }
    void TearDown() override {
        if (input_handle >= 0) dos_close(input_handle);
        input_handle = -1;
        copy_buffer = nullptr;
        copy_buffer_size = 0;
    }
    void use_block(unsigned size) {
        block.assign(size, 0xEE);
        // Taken after assign, which may move the vector's storage and leave an older pointer
        // dangling.
        copy_buffer = block.data();
        copy_buffer_size = size;
    }
    void open_input(const std::string& name, std::string_view content) {
        dir.write(name, content);
        input_handle = dos_open(name.c_str(), 0);
        ASSERT_GE(input_handle, 0);
    }
    // Every byte up to the end: the bytes, and the in_len after each fill.
    std::string read_to_end(std::vector<unsigned>* fills = nullptr) {
        std::string bytes;
        // The bound turns a stream that never reports its end into a test failure instead of a
        // hang; the longest input here is 150 bytes.
        for (int guard = 0; guard < 100000; ++guard) {
            const unsigned before = in_pos;
            const int c = stream_get_byte();
            if (c < 0) return bytes;
            EXPECT_LE(c, 255);
            // A position at or past in_len before the call means that call had to refill.
            // NOTHING_BUFFERED counts as past the end too, so the first fill is recorded; a refill
            // that finds no data has already returned above.
            if (fills != nullptr && before >= in_len) fills->push_back(in_len);
            bytes.push_back(static_cast<char>(c));
        }
        ADD_FAILURE() << "the stream never ended";
        return bytes;
    }
};

TEST_F(stream_test, refill_rule_over_file_lengths) {
    struct refill_case {
        const char* what;
        unsigned refill;
        std::size_t length;
        std::vector<unsigned> fills;  // in_len after each fill that delivered bytes
    };
    const refill_case cases[] = {
        {"empty file", 16, 0, {}},
        {"shorter than one fill", 16, 5, {5}},
        {"exact multiple of the refill size", 16, 48, {16, 16, 16}},
        {"short last fill", 16, 40, {16, 16, 8}},
        {"refill size larger than the block", 1000, 150, {64, 64, 22}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string content;
        // The step of 7 makes all bytes of a 150-byte file differ, so a lost or repeated fill
        // shows. Byte 146 is 146 * 7 + 1 = 1023, which is FFh: it must come back as 255, not as a
        // negative end mark.
        for (std::size_t i = 0; i < c.length; ++i) content.push_back(static_cast<char>(i * 7 + 1));
        open_input("IN.BIN", content);
        stream_start_input(c.refill);
        EXPECT_EQ(in_pos, NOTHING_BUFFERED);
        std::vector<unsigned> fills;
        EXPECT_EQ(read_to_end(&fills), content);
        EXPECT_EQ(fills, c.fills);
        // At the end every later call tries again and ends again; in_len keeps
        // the size of the last fill that delivered bytes.
        const unsigned kept = in_len;
        EXPECT_LT(stream_get_byte(), 0);
        EXPECT_LT(stream_get_byte(), 0);
        EXPECT_EQ(in_len, kept);
        EXPECT_EQ(in_pos, NOTHING_BUFFERED);
        dos_close(input_handle);
        // The handle is already closed; -1 keeps TearDown from closing it a second time.
        input_handle = -1;
    }
}

TEST_F(stream_test, after_a_short_fill_later_refills_ask_for_that_many) {
    open_input("GROW.TXT", "abcdefghij");  // 8 + a short fill of 2
    stream_start_input(8);
    EXPECT_EQ(read_to_end(), "abcdefghij");
    EXPECT_EQ(in_len, 2u);
    // The file grows behind the reader: the next fills ask for 2 bytes each.
    std::ofstream(dir.path() + "/GROW.TXT", std::ios::app) << "KLMNO";
    std::vector<unsigned> fills;
    // Reading can go on because a call after the end tries the file again. The five new bytes come
    // as KL, MN and O, since the short fill left the request size at 2 rather than 8.
    EXPECT_EQ(read_to_end(&fills), "KLMNO");
    EXPECT_EQ(fills, (std::vector<unsigned>{2, 2, 1}));
}

TEST_F(stream_test, rewind_delivers_the_last_fill_again) {
    open_input("TEXT.TXT", "0123456789");
    stream_start_input(4);
    EXPECT_EQ(stream_get_byte(), '0');
    EXPECT_EQ(stream_get_byte(), '1');
    // Moves back within the buffered fill "0123" only. The file position stays at 4, so the next
    // refill continues with "4567".
    stream_rewind();
    EXPECT_EQ(read_to_end(), "0123456789");
    // At the end the last fill that delivered anything ("89") comes again.
    stream_rewind();
    // A rewind that went back to the start of the file would give all ten digits here.
    EXPECT_EQ(read_to_end(), "89");
}

TEST_F(stream_test, rewind_of_an_empty_file_delivers_nothing) {
    open_input("EMPTY.TXT", "");
    stream_start_input(16);
    EXPECT_LT(stream_get_byte(), 0);
    // No fill has delivered anything, so the rewind must not turn the 0xEE filler of the block
    // into data.
    stream_rewind();
    EXPECT_LT(stream_get_byte(), 0);
    EXPECT_LT(stream_get_byte(), 0);
}

TEST_F(stream_test, a_failed_read_ends_the_data) {
    input_handle = dos_create("OUT.BIN", 0);  // open, but closed below: reads fail
    ASSERT_GE(input_handle, 0);
    dos_close(input_handle);
    stream_start_input(16);
    EXPECT_LT(stream_get_byte(), 0);
    // The failed read leaves the requested size as it was.
    EXPECT_EQ(in_len, 16u);
    input_handle = -1;
}

TEST_F(stream_test, put_operations_fill_the_area_and_drop_what_overflows) {
    // An area of four bytes at the very end of the block, 60 to 63; out_end is the first position
    // that may not be written.
    out_start = out_pos = 60;
    out_end = 64;
    stream_put_word(0xFF76);
    stream_put_byte(0x41);
    stream_put_word(0x1234);  // only its low byte fits
    stream_put_byte(0x42);    // dropped
    EXPECT_EQ(out_pos, 64u);
    // Words go in low byte first: FF76h gives 76 FF, then comes 41, and of 1234h the 34 takes
    // position 63 while the 12 is dropped.
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 60, block.end()),
              (std::vector<std::uint8_t>{0x76, 0xFF, 0x41, 0x34}));
    const int handle = dos_create("HDR.BIN", 0);
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(stream_flush(handle));
    // A flush returns out_pos to out_start, so the area can be filled again.
    EXPECT_EQ(out_pos, 60u);
    dos_close(handle);
    EXPECT_EQ(read_file(dir.path() + "/HDR.BIN"), std::string("\x76\xFF\x41\x34"));
}

std::string transfer_data;
std::size_t transfer_next = 0;
// A byte source that takes no arguments, so its data and position live outside it; a test must set
// both before the transfer.
int from_transfer_data() {
    if (transfer_next >= transfer_data.size()) return -1;
    // Without the cast a byte of FFh could become -1 and end the transfer early. The transfer test
    // begins with that very byte, 255 - 0.
    return static_cast<unsigned char>(transfer_data[transfer_next++]);
}

TEST_F(stream_test, transfer_moves_every_byte_through_a_small_area) {
    // The area holds 8 bytes, so the lengths cover nothing at all, one below, exactly and one
    // above a full area, and 100 as twelve full areas and a rest of 4.
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 100u}) {
        SCOPED_TRACE(length);
        transfer_data.clear();
        for (std::size_t i = 0; i < length; ++i)
            transfer_data.push_back(static_cast<char>(255 - i));
        transfer_next = 0;
        out_start = out_pos = 32;
        out_end = 40;
        const int handle = dos_create("T.BIN", 0);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(stream_transfer(from_transfer_data, handle), TRANSFER_DONE);
        dos_close(handle);
        EXPECT_EQ(read_file(dir.path() + "/T.BIN"), transfer_data);
    }
}

TEST_F(stream_test, a_failed_write_ends_the_transfer_at_once) {
    dir.write("RO.BIN", "x");
    const int handle = dos_open("RO.BIN", 0);  // open for reading: every write fails
    ASSERT_GE(handle, 0);
    transfer_data.assign(100, 'z');
    transfer_next = 0;
    out_start = out_pos = 0;
    out_end = 10;
    EXPECT_EQ(stream_transfer(from_transfer_data, handle), TRANSFER_WRITE_FAILED);
    // The area of 10 is flushed as soon as it is full, before an eleventh byte is asked for.
    EXPECT_EQ(transfer_next, 10u);  // nothing was taken after the failed flush
    dos_close(handle);
    EXPECT_EQ(read_file(dir.path() + "/RO.BIN"), "x");
}

TEST_F(stream_test, create_clears_read_only_and_truncates) {
    const std::string path = dir.write("LOCKED.TXT", "old contents");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const int handle = create_or_error("LOCKED.TXT");
    ASSERT_GE(handle, 0);
    EXPECT_EQ(dos_write(handle, "new", 3), 3);
    dos_close(handle);
    // The old text is longer than the new one: without truncation the file would read "new
    // contents".
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(dos_get_attributes("LOCKED.TXT") & ATTR_READ_ONLY, 0);
}

TEST_F(stream_test, open_and_create_failures_abandon_the_command) {
    EXPECT_THROW(open_or_error("MISSING.TXT", 0), browse_jump);
    EXPECT_THROW(create_or_error("NODIR\\NEW.TXT"), browse_jump);
    struct stat st {};
    // The failed create must not have made the missing directory on its way.
    EXPECT_NE(stat((dir.path() + "/NODIR").c_str(), &st), 0);
}

}  // namespace
