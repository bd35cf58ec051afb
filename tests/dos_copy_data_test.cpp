// The host copy the copy engine hands the rest of a file to: the bytes and
// the positions it leaves from any starting point, the handles it leaves to
// the caller's own blocks, and a size limit met part-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "support/mapped_drives.h"
#include "support/pty_session.h"

namespace {

// Bytes that differ from page to page and within each, so a piece copied to
// the wrong place shows.
std::string pattern(std::size_t length) {
    std::string bytes(length, 0);
    // The value depends only on the index, so a shorter pattern is a prefix of a longer one, which
    // the tests below use to cut out expected ranges. i * 7 alone repeats every 256 bytes; i /
    // 4093 breaks that up. Byte 0 is 0, while byte 4096 is 28672 + 1, whose low byte is 1.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + i / 4093);
    return bytes;
}

class copy_data_fixture : public ::testing::Test {
   protected:
    void write(const std::string& name, const std::string& content) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before any handle opens it. An existing file is truncated, which lets the cases in
        // a loop reuse the same names.
        std::ofstream(root + "/" + name, std::ios::binary) << content;
    }
    mapped_drives drives{"C"};
    // Refers to a string that drives owns, so it has to stay declared after drives: members are
    // initialised in declaration order.
    const std::string& root = drives.root('C');
};

}  // namespace

TEST_F(copy_data_fixture, the_rest_of_the_source_follows_what_the_caller_wrote) {
    struct copy_case {
        const char* what;
        std::size_t size;
        std::size_t first;  // bytes the caller read and wrote itself before
    };
    // 65520 is 16 bytes short of 65536, a multiple of a 4096-byte page. The 9 bytes left in the
    // third case therefore end before the page does.
    const copy_case cases[] = {
        {"the whole file from the start", 300000, 0},
        {"after a block that ends off a page", 300000, 65520},
        {"less than the rest of that page", 65520 + 9, 65520},
        {"after a block that ends on a page", 200000, 65536},
        {"nothing left", 65520, 65520},
        {"an empty file", 0, 0},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string contents = pattern(c.size);
        write("SOURCE.BIN", contents);
        const int source = dos_open("SOURCE.BIN", 0);
        const int target = dos_create("TARGET.BIN", 0);
        ASSERT_GE(source, 5);
        ASSERT_GE(target, 5);
        // The extra byte keeps the buffer non-empty when first is 0 and leaves room for the
        // one-byte read at the end of the source.
        std::vector<char> block(c.first + 1);
        ASSERT_EQ(dos_read(source, block.data(), static_cast<unsigned>(c.first)),
                  static_cast<long>(c.first));
        ASSERT_EQ(dos_write(target, block.data(), static_cast<unsigned>(c.first)),
                  static_cast<long>(c.first));
        // Only the bytes moved by this call count, not the caller's own block: 300000 - 65520
        // gives 234480.
        EXPECT_EQ(dos_copy_data(source, target), static_cast<std::int64_t>(c.size - c.first));
        // A seek by 0 from the current position moves nothing and returns where the handle stands.
        EXPECT_EQ(dos_seek(source, 0, 1), static_cast<long>(c.size));
        EXPECT_EQ(dos_seek(target, 0, 1), static_cast<long>(c.size));
        EXPECT_EQ(dos_read(source, block.data(), 1), 0) << "the source is read to its end";
        EXPECT_EQ(dos_close(source), 0);
        EXPECT_EQ(dos_close(target), 0);
        EXPECT_TRUE(read_file(root + "/TARGET.BIN") == contents) << "the copy differs";
    }
}

TEST_F(copy_data_fixture, handles_that_are_not_both_host_files_are_left_to_the_caller) {
    write("SOURCE.BIN", pattern(10000));
    const int source = dos_open("SOURCE.BIN", 0);
    const int target = dos_create("TARGET.BIN", 0);
    ASSERT_GE(source, 5);
    ASSERT_GE(target, 5);
    // A result of 0 means nothing was copied, so the caller can go on with its own blocks from
    // unchanged positions.
    EXPECT_EQ(dos_copy_data(source, STDOUT_HANDLE), 0);
    EXPECT_EQ(dos_copy_data(0, target), 0);
    EXPECT_EQ(dos_copy_data(source, 250), 0) << "a handle that is not open";
    EXPECT_EQ(dos_copy_data(-1, target), 0);
    EXPECT_EQ(dos_seek(source, 0, 1), 0) << "nothing was taken from the source";
    EXPECT_EQ(dos_seek(target, 0, 1), 0);
    dos_close(source);
    dos_close(target);
}

namespace {

// Collects across calls, so it must be cleared before each copy that is checked.
std::string shown_bytes;
void show(void*, const std::uint8_t* bytes, std::size_t count) {
    shown_bytes.append(reinterpret_cast<const char*>(bytes), count);
}

}  // namespace

TEST_F(copy_data_fixture, a_copy_shown_piece_by_piece_shows_what_it_wrote) {
    struct shown_case {
        const char* what;
        std::size_t size;
        std::size_t first;   // where both files stand
        std::int64_t count;  // asked for, -1 the rest
        std::size_t copied;
    };
    const shown_case cases[] = {
        {"the rest", 700000, 0, -1, 700000},
        {"the rest after a block off the pieces' boundaries", 700000, 65520, -1, 700000 - 65520},
        {"a part", 700000, 100, 300000, 300000},
        {"more than there is", 1000, 0, 5000, 1000},
    };
    for (const shown_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string contents = pattern(c.size);
        write("SOURCE.BIN", contents);
        // The target already holds the bytes before the starting point, so the whole file can be
        // compared afterwards. With first at 0 this empties what the previous case left.
        write("TARGET.BIN", contents.substr(0, c.first));
        const int source = dos_open("SOURCE.BIN", 0);
        const int target = dos_open("TARGET.BIN", 1);
        ASSERT_GE(source, 5);
        ASSERT_GE(target, 5);
        dos_seek(source, static_cast<long>(c.first), 0);
        dos_seek(target, static_cast<long>(c.first), 0);
        shown_bytes.clear();
        EXPECT_EQ(dos_copy_data(source, target, c.count, show, nullptr),
                  static_cast<std::int64_t>(c.copied));
        // For the part, 100 + 300000 gives 300100 bytes in the target, of which the last 300000
        // were shown.
        const std::string expected = contents.substr(0, c.first + c.copied);
        EXPECT_TRUE(shown_bytes == expected.substr(c.first)) << "what was shown differs";
        EXPECT_EQ(dos_seek(source, 0, 1), static_cast<long>(c.first + c.copied));
        EXPECT_EQ(dos_seek(target, 0, 1), static_cast<long>(c.first + c.copied));
        dos_close(source);
        dos_close(target);
        EXPECT_TRUE(read_file(root + "/TARGET.BIN") == expected) << "the copy differs";
    }
}

TEST_F(copy_data_fixture, a_size_limit_stops_a_copy_where_the_callers_next_block_meets_it) {
    // Shown or not, what fitted is copied, the source stands after it, and
    // the caller's own next block is the one the limit refused.
    write("SOURCE.BIN", pattern(100000));
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "shown" : "inside the kernel");
        // The size limit and the ignored signal apply to a whole process, so a child takes them on
        // and the test process keeps its own.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // By default SIGXFSZ ends the process; ignored, the write past the limit fails with an
            // error instead.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {
                50000, 50000
            };
            setrlimit(RLIMIT_FSIZE, &limit);
            const int source = dos_open("SOURCE.BIN", 0);
            const int target = dos_create("TARGET.BIN", 0);
            if (source < 0 || target < 0) _exit(10);
            char block[100];
            if (dos_read(source, block, sizeof block) != 100) _exit(11);
            if (dos_write(target, block, sizeof block) != 100) _exit(12);
            shown_bytes.clear();
            const std::int64_t copied =
                dos_copy_data(source, target, -1, shown ? show : nullptr, nullptr);
            // The caller's 100 bytes and these 49900 fill the file to exactly 50000. Each exit
            // code names the step that failed, since the parent sees only the status.
            if (copied != 50000 - 100) _exit(13);  // what fitted
            if (shown && shown_bytes != pattern(50000).substr(100)) _exit(14);
            if (dos_read(source, block, sizeof block) != 100) _exit(15);
            // The source must stand at 50000, so this read returns bytes 50000 to 50099.
            if (std::string(block, sizeof block) != pattern(50100).substr(50000)) _exit(16);
            // At the limit not one byte fits, and the write reports 0 written, not -1.
            if (dos_write(target, block, sizeof block) != 0) _exit(17);
            _exit(dos_close(target) == 0 && dos_close(source) == 0 ? 0 : 18);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(read_file(root + "/TARGET.BIN") == pattern(50000)) << "what fitted differs";
    }
}
