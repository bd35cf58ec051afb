// The entry line's date and time text, the wrap-around of Enter and B, and the
// browse loop's return to the listed drive and directory after an abandoned command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "browser/browser.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "state/state.h"
#include "support/mapped_drives.h"
#include "support/redirected_fd.h"

namespace {

constexpr std::uint16_t dos_time(int hour, int minute) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5));
}
constexpr std::uint16_t dos_date(int year_field, int month, int day) {
    return static_cast<std::uint16_t>((year_field << 9) | (month << 5) | day);
}

struct timestamp_case {
    std::uint16_t time;
    std::uint16_t date;
    const char* text;
};

TEST(format_timestamp, fields_clock_hour_and_year) {
    const timestamp_case cases[] = {
        {dos_time(14, 7), dos_date(7, 3, 5), " 5 Mar 87   2:07p"},
        {dos_time(0, 0), dos_date(7, 1, 1), " 1 Jan 87  12:00a"},  // midnight is 12 a
        {dos_time(0, 59), dos_date(7, 1, 1), " 1 Jan 87  12:59a"},
        {dos_time(12, 0), dos_date(7, 6, 15), "15 Jun 87  12:00p"},  // noon is 12 p
        {dos_time(13, 5), dos_date(7, 12, 31), "31 Dec 87   1:05p"},
        {dos_time(11, 59), dos_date(7, 2, 28), "28 Feb 87  11:59a"},
        {dos_time(23, 59), dos_date(7, 7, 4), " 4 Jul 87  11:59p"},
        {dos_time(1, 2), dos_date(0, 1, 1), " 1 Jan 80   1:02a"},
        {dos_time(1, 2), dos_date(19, 1, 1), " 1 Jan 99   1:02a"},
        {dos_time(1, 2), dos_date(20, 1, 1), " 1 Jan 00   1:02a"},  // 2000 shows as 00
        {dos_time(1, 2), dos_date(127, 1, 1), " 1 Jan 07   1:02a"},
        {dos_time(9, 30), dos_date(7, 0, 0), " 0     87   9:30a"},   // month 0 is blank
        {dos_time(9, 30), dos_date(7, 13, 9), " 9 ??? 87   9:30a"},  // no name for 13-15
        {dos_time(9, 30), dos_date(7, 15, 9), " 9 ??? 87   9:30a"},
        {0xFFFF, 0xFFFF, "31 ??? 07  19:63p"},  // every field at its maximum still fits
    };
    for (const timestamp_case& c : cases) {
        const char* text = format_timestamp(c.time, c.date);
        EXPECT_STREQ(text, c.text) << std::hex << c.time << " " << c.date;
        EXPECT_EQ(std::strlen(text), 17u);
    }
}

struct step_case {
    int index;
    int count;
    int next;
    bool next_wrapped;
    int previous;
    bool previous_wrapped;
};

TEST(step_index, enter_and_b_wrap_at_both_ends) {
    const step_case cases[] = {
        {4, 5, 0, true, 3, false},  // Enter on the last of 5 shows entry 1 after an empty line
        {0, 5, 1, false, 4, true},  // B on the first shows entry 5 after an empty line
        {2, 5, 3, false, 1, false},
        {0, 1, 0, true, 0, true},  // a single entry wraps onto itself both ways
        {9, 10, 0, true, 8, false},
        {1022, 1024, 1023, false, 1021, false},
        {1023, 1024, 0, true, 1022, false},
    };
    for (const step_case& c : cases) {
        index_step next = next_index(c.index, c.count);
        EXPECT_EQ(next.index, c.next) << c.index << "/" << c.count;
        EXPECT_EQ(next.wrapped, c.next_wrapped) << c.index << "/" << c.count;
        index_step previous = previous_index(c.index, c.count);
        EXPECT_EQ(previous.index, c.previous) << c.index << "/" << c.count;
        EXPECT_EQ(previous.wrapped, c.previous_wrapped) << c.index << "/" << c.count;
    }
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The table lists D:\ while DOS was left in C:\SUB, with D:\DSUB current on D, as by a
// command abandoned half-way elsewhere. The first copy fails there (its source is not in
// C:\SUB) with a mode 1 error; the loop then makes drive D and its root current again, so
// the second copy, to a bare name, lands beside its source, and the same entry is shown
// after the error.
TEST(browse_loop_death, abandoned_command_returns_to_the_listed_drive_and_directory) {
    piped_stdin keys("CNEW.TXT\rCCOPY.TXT\rX");  // before the layer starts: it reads these
    mapped_drives drives("CD", layer_start::whole);
    drives.dir('C').mkdir("SUB");
    drives.dir('D').write("A.TXT", "abc");
    drives.dir('D').mkdir("DSUB");
    const std::string shown = drives.root('C') + "/shown.txt";
    EXPECT_EXIT(
        {
            int out = ::open(shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            startup();
            load_directory("D:*.*");
            dos_change_dir("D:\\DSUB");
            dos_select_disk(2);
            dos_change_dir("\\SUB");
            browse_loop();
        },
        // Piped keys after a failure end the run with status 1.
        ::testing::ExitedWithCode(1), "");

    EXPECT_TRUE(exists(drives.root('D') + "/COPY.TXT"));
    EXPECT_FALSE(exists(drives.root('C') + "/SUB/COPY.TXT"));
    EXPECT_FALSE(exists(drives.root('D') + "/DSUB/COPY.TXT"));
    EXPECT_FALSE(exists(drives.root('C') + "/SUB/NEW.TXT"));
    const std::string entry = "\n   1. D:A       .TXT      2K : ";
    EXPECT_NE(
        read_file(shown).find("C"
                              "  Copy to (filespec)? NEW.TXT\n\a\nCan't open file \"A.TXT\".\n" +
                              entry + "C"),
        std::string::npos)
        << read_file(shown);
}

}  // namespace
