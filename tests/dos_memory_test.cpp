// The conventional-memory pool behind 48h/49h.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dos/dos.h"
#include "dos/layer.h"

namespace {

constexpr unsigned TABLE_PARAGRAPHS = 2049;
constexpr unsigned BUFFER_PARAGRAPHS = 4095;

// Starts the pool afresh from an AMBL_MEMORY setting (nullptr: unset).
void start_pool(const char* setting) {
    if (setting != nullptr)
        setenv("AMBL_MEMORY", setting, 1);
    else
        unsetenv("AMBL_MEMORY");
    init_memory();
}

class memory_pool_test : public ::testing::Test {
   protected:
    void TearDown() override { start_pool(nullptr); }
};

TEST_F(memory_pool_test, default_pool_holds_the_table_and_a_full_buffer_with_room_to_spare) {
    start_pool(nullptr);
    unsigned largest = 0;
    const int table = dos_allocate(TABLE_PARAGRAPHS, largest);
    const int buffer = dos_allocate(BUFFER_PARAGRAPHS, largest);
    ASSERT_GT(table, 0);
    ASSERT_GT(buffer, 0);
    EXPECT_NE(table, buffer);
    const int spare = dos_allocate(1024, largest);
    EXPECT_GT(spare, 0);
    // Blocks are real, zeroed and apart: the last byte of each is writable.
    std::uint8_t* table_bytes = dos_block(table);
    std::uint8_t* buffer_bytes = dos_block(buffer);
    ASSERT_NE(table_bytes, nullptr);
    ASSERT_NE(buffer_bytes, nullptr);
    EXPECT_EQ(table_bytes[0], 0);
    EXPECT_EQ(buffer_bytes[BUFFER_PARAGRAPHS * 16 - 1], 0);
    table_bytes[TABLE_PARAGRAPHS * 16 - 1] = 0xAA;
    buffer_bytes[0] = 0x55;
    EXPECT_EQ(buffer_bytes[0], 0x55);
}

TEST_F(memory_pool_test, refusal_reports_the_largest_free_block) {
    struct refusal_case {
        const char* setting;
        bool table_fits;   // else the table itself is refused
        unsigned largest;  // reported by the refusal (of the table, or of a full buffer after it)
    };
    const refusal_case cases[] = {
        {"40000", true, 40000 / 16 - TABLE_PARAGRAPHS},  // room for a buffer under 65,520 bytes
        {"32784", true, 0},                              // the table exactly, nothing left
        {"32K", false, 2048},                            // one paragraph short of the table
    };
    for (const refusal_case& c : cases) {
        start_pool(c.setting);
        unsigned largest = 12345;
        const int table = dos_allocate(TABLE_PARAGRAPHS, largest);
        if (!c.table_fits) {
            EXPECT_EQ(table, -1) << c.setting;
            EXPECT_EQ(largest, c.largest) << c.setting;
            continue;
        }
        ASSERT_GT(table, 0) << c.setting;
        EXPECT_EQ(dos_allocate(BUFFER_PARAGRAPHS, largest), -1) << c.setting;
        EXPECT_EQ(largest, c.largest) << c.setting;
        if (largest > 0) {
            // What was reported can be had, and then nothing is left.
            EXPECT_GT(dos_allocate(largest, largest), 0) << c.setting;
            EXPECT_EQ(dos_allocate(1, largest), -1) << c.setting;
            EXPECT_EQ(largest, 0u) << c.setting;
        }
    }
}

TEST_F(memory_pool_test, freed_blocks_are_reused_first_fit_and_come_back_zeroed) {
    start_pool("16000");  // 1000 paragraphs
    unsigned largest = 0;
    const int a = dos_allocate(300, largest);
    const int b = dos_allocate(300, largest);
    const int c = dos_allocate(300, largest);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(c, 0);
    EXPECT_EQ(dos_allocate(200, largest), -1);
    EXPECT_EQ(largest, 100u);
    dos_block(b)[10] = 7;
    ASSERT_EQ(dos_free(b), 0);
    EXPECT_EQ(dos_free(b), -1);  // not a block any more
    EXPECT_EQ(dos_block(b), nullptr);
    // The hole left by b is the first that fits.
    const int d = dos_allocate(200, largest);
    EXPECT_EQ(d, b);
    EXPECT_EQ(dos_block(d)[10], 0);
    // Two holes of 100: a block of 150 fits in neither.
    EXPECT_EQ(dos_allocate(150, largest), -1);
    EXPECT_EQ(largest, 100u);
    ASSERT_EQ(dos_free(a), 0);
    ASSERT_EQ(dos_free(d), 0);
    EXPECT_EQ(dos_allocate(600, largest), a);  // a and b's holes join up
}

TEST_F(memory_pool_test, odd_settings_and_requests) {
    unsigned largest = 0;
    start_pool("not a number");  // falls back to the default
    EXPECT_GT(dos_allocate(TABLE_PARAGRAPHS + BUFFER_PARAGRAPHS, largest), 0);
    start_pool("99999999999999999999");  // capped at conventional memory
    EXPECT_EQ(dos_allocate(0xFFFF, largest), -1);
    EXPECT_EQ(largest, 640u * 1024 / 16);
    start_pool("0");
    EXPECT_EQ(dos_allocate(1, largest), -1);
    EXPECT_EQ(largest, 0u);
    EXPECT_EQ(dos_free(0), -1);
    EXPECT_EQ(dos_block(12345), nullptr);
}

}  // namespace
