// The program state that start-up fills in, the two memory blocks, and the
// return to the start-up directory at the end, against the real DOS layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "browser/browser.h"
#include "dos/dos.h"
#include "state/state.h"
#include "support/mapped_drives.h"

namespace {

// Starts the layer with drive C on dir (and D on a tree of its own), the host in
// dir/relative, and memory.
class started_in {
   public:
    started_in(const temp_dir& dir, const std::string& relative, const char* memory) {
        if (memory != nullptr)
            ::setenv("AMBL_MEMORY", memory, 1);
        else
            ::unsetenv("AMBL_MEMORY");
        start_layer("C=" + dir.path() + ",D=" + drive_d_.path(), dir.path() + "/" + relative,
                    layer_start::whole);
    }
    ~started_in() { ::unsetenv("AMBL_MEMORY"); }
    started_in(const started_in&) = delete;
    started_in& operator=(const started_in&) = delete;

   private:
    temp_dir drive_d_;
    saved_drive_map saved_;  // the working directory and AMBL_DRIVES go back, before D goes
};

TEST(startup_state, start_directory_and_mask_from_where_the_program_starts) {
    struct place_case {
        const char* relative;
        const char* startup;
        const char* current;
    };
    const place_case cases[] = {
        {"", "\\", "C:\\"},
        {"UTIL", "\\UTIL", "C:\\UTIL"},
        {"UTIL/DEEP", "\\UTIL\\DEEP", "C:\\UTIL\\DEEP"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        dir.mkdir("UTIL/DEEP");
        started_in layer(dir, c.relative, nullptr);
        startup();
        EXPECT_EQ(current_drive, 2);
        EXPECT_EQ(startup_drive, 2);
        EXPECT_STREQ(drive_mask, "C:*.*");
        EXPECT_STREQ(startup_dir, c.startup);
        EXPECT_STREQ(current_dir, c.current);
        EXPECT_NE(file_table_segment, 0);
        EXPECT_NE(copy_buffer, nullptr);
        EXPECT_EQ(copy_buffer_size, 65520u);

        // Elsewhere at the end, on another drive too: end_program goes back to the
        // start-up drive and directory and gives both blocks up.
        ASSERT_EQ(dos_change_dir("\\"), 0);
        ASSERT_EQ(dos_select_disk(3), 26);
        ASSERT_EQ(dos_current_disk(), 3);
        end_program();
        EXPECT_EQ(dos_current_disk(), 2);
        char now[80] = "?";
        ASSERT_EQ(dos_get_current_dir(0, now), 0);
        EXPECT_EQ("\\" + std::string(now), c.startup);
        EXPECT_EQ(file_table_segment, 0);
        EXPECT_EQ(copy_buffer, nullptr);
        EXPECT_EQ(copy_buffer_size, 0u);
    }
}

TEST(startup_state, copy_buffer_is_the_largest_block_left) {
    struct memory_case {
        const char* memory;
        unsigned size;
    };
    const memory_case cases[] = {
        {"52784", 20000},   // the table (32,784 bytes) and 20,000 more
        {"40007", 7216},    // whole paragraphs only
        {"200000", 65520},  // never more than 4095 paragraphs
    };
    for (const auto& c : cases) {
        temp_dir dir;
        started_in layer(dir, "", c.memory);
        startup();
        EXPECT_EQ(copy_buffer_size, c.size) << c.memory;
        // The shell escape gives the copy buffer back and takes it again; the table stays.
        int table = file_table_segment;
        release_buffers(0);
        EXPECT_EQ(file_table_segment, table);
        EXPECT_EQ(copy_buffer_size, 0u);
        allocate_buffers(0);
        EXPECT_EQ(copy_buffer_size, c.size) << c.memory;
        end_program();
    }
}

TEST(startup_state_death, no_room_for_the_blocks_ends_with_status_one) {
    for (const char* memory : {"1000", "32784"}) {
        temp_dir dir;
        started_in layer(dir, "", memory);
        EXPECT_EXIT(
            {
                int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                startup();
            },
            ::testing::ExitedWithCode(1), "")
            << memory;
    }
}

TEST(startup_state, options_area_layout) {
    const auto* bytes = reinterpret_cast<const volatile unsigned char*>(&options);
    const unsigned char expected[38] = {'O', 'p', 't', 'i', 'o', 'n', ' ', 'S', 't', 'a',
                                        'r', 't', '-', '-', '>', 0,   80,  0,   24,  0,
                                        0,   0,   '<', '-', '-', 'O', 'p', 't', 'i', 'o',
                                        'n', ' ', 'E', 'n', 'd', '.', ' ', 0};
    for (std::size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(bytes[i], expected[i]) << i;
}

}  // namespace
