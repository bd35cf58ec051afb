// The arithmetic of the J command: absolute numbers, relative steps and one wrap.
#include <gtest/gtest.h>

#include "commands/commands.h"

namespace {

struct jump_case {
    const char* answer;
    int index;
    int count;
    int result;  // the new current_index
};

TEST(jump_index, ten_entries_from_entry_four) {
    const jump_case cases[] = {
        {"5", 3, 10, 4},    // J 5 shows entry 5
        {"0", 3, 10, 9},    // J 0 wraps to entry 10
        {"15", 3, 10, 4},   // J 15 shows entry 5
        {"+2", 3, 10, 5},   // J +2 shows entry 6
        {"-5", 3, 10, 8},   // J -5 shows entry 9
        {"-23", 3, 10, 0},  // J -23 shows entry 1
        {"-22", 3, 10, 3},  // J -22 stays outside after one wrap: nothing changes
        {"abc", 3, 10, 9},  // letters count as 0: entry 10
        {"10", 3, 10, 9},  {"11", 3, 10, 0},   {"20", 3, 10, 9},                     // 19 mod 10
        {"21", 3, 10, 0},                                                            // 20 mod 10
        {"+7", 3, 10, 0},                                                            // 10 mod 10
        {"+16", 3, 10, 9}, {"-3", 3, 10, 0},   {"-4", 3, 10, 9}, {"-13", 3, 10, 0},  // -10 + 10 = 0
        {"-14", 3, 10, 3},  // -11 + 10 = -1: remainder -1, ignored
        {"+", 3, 10, 3},    // a step of 0
        {"-", 3, 10, 3},   {"+abc", 3, 10, 3},
    };
    for (const jump_case& c : cases)
        EXPECT_EQ(jump_index(c.answer, c.index, c.count), c.result) << '"' << c.answer << '"';
}

TEST(jump_index, number_parsing) {
    const jump_case cases[] = {
        {"  7", 3, 10, 6},                       // leading blanks skipped
        {"\t\t7", 3, 10, 6},                     // and tabs
        {"7x9", 3, 10, 6},                       // digits up to the first non-digit
        {"007", 3, 10, 6},   {"+-2", 3, 10, 1},  // direction, then a signed number: 3 - 2
        {"--2", 3, 10, 5},                       // 3 + 2
        {"+ 2", 3, 10, 5},                       // blanks after the direction are skipped too
        {" +2", 3, 10, 1},                       // a blank first: no direction, the number is +2
        {" -2", 3, 10, 7},                       // no direction: target -3, plus 10
    };
    for (const jump_case& c : cases)
        EXPECT_EQ(jump_index(c.answer, c.index, c.count), c.result) << '"' << c.answer << '"';
}

TEST(jump_index, huge_numbers_and_empty_table) {
    // Far outside the table: a huge step never overflows, and lands by the same rules.
    int far = jump_index("99999999999999999999999", 3, 10);
    EXPECT_GE(far, 0);
    EXPECT_LT(far, 10);
    EXPECT_EQ(jump_index("-99999999999999999999999", 3, 10), 3);
    EXPECT_EQ(jump_index("5", 0, 0), 0);  // no entries: nothing to jump to
    EXPECT_EQ(jump_index("1", 0, 1), 0);
    EXPECT_EQ(jump_index("2", 0, 1), 0);
    EXPECT_EQ(jump_index("1024", 0, 1024), 1023);
}

}  // namespace
