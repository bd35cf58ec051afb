// What the browser shows: entry lines in both forms and both profiles, the
// status display, the help screen with its totals, and the patched long form.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/browser_e2e_support.h"

using namespace browser_e2e;

namespace {

// Drives the browser programs in pseudo-terminal sessions and compares what they print with exact
// text, down to blanks, CR LF pairs and escape sequences. Each test fills a fresh temporary
// directory and sets attributes and times before it starts the session. Keys and expected output
// then alternate: an expectation goes on from where the last one stopped, while the transcript
// keeps the whole output for later searches. Tests of patched settings change a private copy of
// ambrel and run that instead.
const char* const PROGRAMS[] = {"ambl", "ambrel"};

// The help test compares this byte for byte after on_terminal, so tabs and runs of blanks count as
// much as the words.
constexpr char HELP_TEXT[] =
    "\t\t       Ambrel 3 Version 1.019  04/21/87\r\n"
    "\r\n"
    "  - Utility -\t\t\t\t   - File functions -\r\n"
    "?\tThis help screen\t\t B\tMove back one file\r\n"
    "!\tEscape to DOS\t\t\t C\tCopy current file\r\n"
    ".\tCreate new directory\t\t D\tDelete current file/directory\r\n"
    "I\tTimestamp display toggle\t F\tFind file/directory\r\n"
    "L\tLog to new disk/directory\t J\tJump to file number\r\n"
    "S\tCheck remaining space\t\t R\tRename file/directory\r\n"
    "X\tExit to DOS\t\t\t V\tView file\r\n"
    "Z\tZoom into archive/directory\r\n"
    "\r\n"
    "\t\t\t      - Mass operations -\r\n"
    "A\tRetag files\t\t\t E\tErase tagged/untagged files\r\n"
    "T\tTag current file\t\t M\tMass copy tagged files\r\n"
    "U\tUntag current file\t\t Q\tSqueeze/Unsqueeze tagged files\r\n"
    "W\tWildcard tag files\t\t Y\tSet attributes on tagged files\r\n";

// Ends a session from the browser's prompt. A program that exits with another status fails the
// test that started it.
void quit(pty_session& session) {
    session.send("X");
    EXPECT_EQ(session.wait_exit(), 0);
}

// A copy of ambrel in dir, so patching it leaves the build tree alone.
std::string ambrel_copy(const temp_dir& dir) {
    // copy_file throws if the target exists, so this can be called once per directory.
    std::string copy = dir.path() + "/patched";
    std::filesystem::copy_file(binary_path("ambrel"), copy);
    return copy;
}

// Writes a changed program image over its file.
void write_image(const std::string& path, const std::string& image) {
    // Truncating the existing file keeps its mode, so the copy can still be run. The stream closes
    // on return, before a session starts the program.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << image;
}

TEST(entry_line, file_of_fifteen_hundred_bytes_archive_bit_set) {
    for (const std::string program : PROGRAMS) {
        SCOPED_TRACE(program);
        temp_dir dir;
        std::string foo = dir.write("FOO.TXT", std::string(1500, 'x'));
        // 0x20 is the archive bit. With it set the dot is not highlighted and the long form shows
        // four dots for the letters.
        ASSERT_TRUE(set_dos_attributes(foo, "0x20"));
        ASSERT_TRUE(set_time(foo, march_5_1987()));
        pty_session session(session_in(dir, program));
        ASSERT_TRUE(session.expect("K free.\r\n\r\n   1. C:FOO     .TXT      2K : "));
        EXPECT_EQ(session.settle(200), "");  // the line ends with the tag mark

        session.send("I");
        ASSERT_TRUE(session.expect("I  Timestamps are On."));
        ASSERT_TRUE(session.expect(std::string("\r\n   1. C:FOO     .TXT      2K      1500 .... ") +
                                   MARCH_5_1987_TEXT + " : "));
        // The lower-case key must work as well. The Off message starts on a new line, while the On
        // message follows the echoed key.
        session.send("i");
        ASSERT_TRUE(
            session.expect("\r\n      Timestamps are Off.\r\n   1. C:FOO     .TXT      2K : "));
        quit(session);
    }
}

TEST(entry_line, attribute_marks_in_both_forms) {
    struct attribute_case {
        const char* name;
        const char* stored;     // user.DOSATTRIB
        bool read_only;         // host write permission removed
        const char* extension;  // the four characters, '^' before a highlighted one
        const char* letters;
    };
    // The rows are in name order, because the loop below expects them as entries 1 to 6. In
    // ALL.TXT 0x06 is hidden plus system with the archive bit clear, and chmod adds read-only, so
    // all four places are marked: the dot for archived, then one letter each for read-only, hidden
    // and system.
    const attribute_case cases[] = {
        {"ALL.TXT", "0x06", true, "^.^T^X^T", "ARHS"},
        {"ARC.TXT", "0x00", false, "^.TXT", "A..."},  // archive bit clear: archived
        {"HID.TXT", "0x22", true, ".^T^XT", ".RH."},  // hidden, read-only, archive set
        {"NORM.TXT", "0x20", false, ".TXT", "...."},
        {"RO.TXT", "0x20", true, ".^TXT", ".R.."},
        {"SYS.TXT", "0x24", false, ".TX^T", "...S"},
    };
    for (const std::string program : PROGRAMS) {
        SCOPED_TRACE(program);
        temp_dir dir;
        for (const attribute_case& c : cases) {
            std::string path = dir.write(c.name, "abc");
            ASSERT_TRUE(set_dos_attributes(path, c.stored));
            ASSERT_TRUE(set_time(path, march_5_1987()));
            // This comes last because a user attribute can't be set on a file without write
            // permission, unless the test runs as root.
            if (c.read_only) ::chmod(path.c_str(), 0444);
        }
        pty_session session(session_in(dir, program));
        ASSERT_TRUE(session.expect("K free.\r\n"));
        session.send("I");
        int number = 1;
        for (const attribute_case& c : cases) {
            SCOPED_TRACE(c.name);
            std::string extension;
            // A '^' moves p on to the character it marks, and the loop's own step then passes that
            // one: "^.TXT" gives a highlighted dot and a plain "TXT". A '^' must therefore have a
            // character after it.
            for (const char* p = c.extension; *p != '\0'; ++p)
                extension += *p == '^' ? highlighted(*++p, program) : std::string(1, *p);
            // The part before the dot, padded to the eight columns of a DOS name: "RO.TXT" gives
            // "RO" and six blanks.
            std::string base(c.name, std::string_view(c.name).find('.'));
            base.resize(8, ' ');
            std::string prefix = "\r\n   " + std::to_string(number) + ". C:" + base + extension;
            if (number == 1) {
                ASSERT_TRUE(session.expect(prefix + "      2K : "));  // the short form first
            }
            ASSERT_TRUE(session.expect(prefix + "      2K         3 " + c.letters + " " +
                                       MARCH_5_1987_TEXT + " : "));
            session.send("\r");
            ++number;
        }
        quit(session);
    }
}

TEST(entry_line, directory_has_no_drive_and_no_size) {
    for (const std::string program : PROGRAMS) {
        SCOPED_TRACE(program);
        temp_dir dir;
        std::string sub = dir.mkdir("SUB");
        // 0x10 is the directory bit and 0x20 the archive bit. SUB has both and shows a plain dot;
        // PLAIN.DIR has only the first, so its dot is highlighted.
        ASSERT_TRUE(set_dos_attributes(sub, "0x30"));
        ASSERT_TRUE(set_time(sub, march_5_1987()));
        std::string plain = dir.mkdir("PLAIN.DIR");
        ASSERT_TRUE(set_dos_attributes(plain, "0x10"));
        // After the closing bracket: 8 blanks, the timestamp text, the tag mark.
        const std::string gap(8, ' ');
        pty_session session(session_in(dir, program));
        ASSERT_TRUE(session.expect("K free.\r\n\r\n   1.  <PLAIN   " + highlighted('.', program) +
                                   "DIR>" + gap + ": "));
        session.send("\r");
        ASSERT_TRUE(session.expect("\r\n   2.  <SUB     .   >" + gap + ": "));
        session.send("I");
        // The columns still line up with a file's. After the number and its blank, 15 for the
        // bracketed name, 8 of gap and 9 up to the 0 make 32, as do 14, 8 and 10 for a file.
        ASSERT_TRUE(session.expect("\r\n   2.  <SUB     .   >" + gap + "        0 .... " +
                                   MARCH_5_1987_TEXT + " : "));
        quit(session);
    }
}

TEST(entry_line, patched_show_timestamps_starts_in_the_long_form) {
    temp_dir dir;
    std::string foo = dir.write("FOO.TXT", std::string(1500, 'x'));
    // With the archive bit clear, the first line must show both the highlighted dot and the letter
    // A.
    ASSERT_TRUE(set_dos_attributes(foo, "0x00"));
    ASSERT_TRUE(set_time(foo, march_5_1987()));
    std::string copy = ambrel_copy(dir);
    std::string command = binary_path("ambpatch") + " " + copy + " show_timestamps=1 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    pty_options options = session_in(dir);
    options.program = copy;
    pty_session session(options);
    ASSERT_TRUE(session.expect(std::string("K free.\r\n\r\n   1. C:FOO     ") +
                               highlighted('.', "ambrel") + "TXT      2K      1500 A... " +
                               MARCH_5_1987_TEXT + " : "));
    quit(session);
}

TEST(entry_line, hand_patched_show_timestamps_of_two_still_turns_off) {
    // Any non-zero byte is on; I then turns it off rather than flipping bit 0 alone.
    temp_dir dir;
    dir.write("FOO.TXT", std::string(1500, 'x'));
    std::string copy = ambrel_copy(dir);
    std::string image = read_file(copy);
    // The explicit length of 16 keeps the final zero byte, which a plain C string would lose.
    const std::string marker("Option Start-->\0", 16);
    std::size_t at = image.find(marker);
    ASSERT_NE(at, std::string::npos);
    // A second match would leave it unclear which one the program reads.
    ASSERT_EQ(image.find(marker, at + 1), std::string::npos);
    // The byte four past the marker must still hold the default, off, or the patch would land on
    // something else.
    ASSERT_EQ(image[at + 20], 0);
    image[at + 20] = 2;  // show_timestamps
    write_image(copy, image);
    pty_options options = session_in(dir);
    options.program = copy;
    pty_session session(options);
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1. C:FOO     .TXT      2K      1500 "));
    session.send("I");
    ASSERT_TRUE(
        session.expect("I\r\n      Timestamps are Off.\r\n   1. C:FOO     .TXT      2K : "));
    session.send("I");
    ASSERT_TRUE(session.expect("I  Timestamps are On.\r\n   1. C:FOO     .TXT      2K      1500 "));
    quit(session);
}

TEST(status_line, banner_patched_with_other_conversions_is_shown_as_text) {
    // A hex editor can write any banner; one that asks for values the program
    // does not pass is printed as it stands instead of being used as a format.
    temp_dir dir;
    dir.write("FOO.TXT", "x");
    std::string copy = ambrel_copy(dir);
    std::string image = read_file(copy);
    const std::string banner = "\nAMBREL 3 - %s\n";
    // Searching with the closing zero byte finds the banner only as a string that ends there.
    std::size_t at = image.find(banner + '\0');
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(image.find(banner + '\0', at + 1), std::string::npos);
    const std::string bad = "\nBAD %d %s %n\n";
    ASSERT_LE(bad.size(), banner.size());
    // Equal lengths are swapped, so nothing after the banner moves. The new text has 14 characters
    // against 15, and the zero byte below takes the place of the old last newline.
    image.replace(at, bad.size(), bad);
    image[at + bad.size()] = '\0';
    write_image(copy, image);
    pty_options options = session_in(dir);
    options.program = copy;
    pty_session session(options);
    ASSERT_TRUE(session.expect("\r\nBAD %d %s %n\r\n\r\nCurrent directory is C:\\\r\n"));
    quit(session);
}

TEST(status_line, banner_directory_mask_totals_and_free_space) {
    temp_dir dir;
    dir.write("FOO.TXT", std::string(1500, 'x'));
    dir.write("BAR.DAT", std::string(5000, 'x'));  // 6 K in 2 K units
    dir.mkdir("SUB");
    dir.write("SUB/IN.TXT", "x");
    {
        pty_session session(session_in(dir, "ambrel"));
        ASSERT_TRUE(
            session.expect("\r\nAMBREL 3 - Version 1.019  04/21/87\r\n\r\nCurrent directory"));
        ASSERT_TRUE(session.expect("K free.\r\n"));
        // 2 K for FOO.TXT and 6 K for BAR.DAT make 8 K. SUB is the third entry but adds no size,
        // and the file inside it is not counted.
        EXPECT_TRUE(has_status(session.transcript(), "C:\\", "C:????????.???", 8, 3));
        quit(session);
    }
    {
        pty_options options = session_in(dir, "ambl");
        options.args = {"*.TXT"};
        pty_session session(options);
        // The literal is split after the escape code because E is a hex digit and would otherwise
        // be read as part of it.
        ASSERT_TRUE(
            session.expect("\x1b"
                           "EAMBL  3 - Version 1.019  04/21/87\r\n\r\nCurrent directory"));
        ASSERT_TRUE(session.expect("K free.\r\n"));
        EXPECT_TRUE(has_status(session.transcript(), "C:\\", "C:????????.TXT", 2, 1));
        quit(session);
    }
    {
        pty_options options = session_in(dir);
        options.cwd = dir.path() + "/SUB";
        pty_session session(options);
        ASSERT_TRUE(session.expect("K free.\r\n"));
        // "." and ".." count as entries of a subdirectory.
        EXPECT_TRUE(has_status(session.transcript(), "C:\\SUB", "C:????????.???", 2, 3));
        quit(session);
    }
}

TEST(help_screen, text_status_and_totals_line) {
    temp_dir dir;
    dir.write("FOO.TXT", std::string(1500, 'x'));
    dir.write("BAR.DAT", std::string(5000, 'x'));
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));

    session.send("?");
    // The help text goes out as written, so its CR LF line ends reach the
    // terminal as CR CR LF.
    ASSERT_TRUE(session.expect("?\r\n\x1b[H\x1b[2J" + on_terminal(HELP_TEXT) +
                               "\r\nCurrent directory is C:\\\r\n"));
    ASSERT_TRUE(session.expect(
        "K free.\r\n  0  Tagged files =      0K (     0K).     63K used for memory buffer.\r\n"
        "\r\n   1. C:BAR     .DAT      6K : "));
    // No banner: "?" shows the status alone.
    EXPECT_EQ(session.transcript().find("AMBREL 3", session.transcript().find("?\r\n")),
              std::string::npos);
    EXPECT_TRUE(has_status(session.transcript().substr(session.transcript().find("?\r\n")), "C:\\",
                           "C:????????.???", 8, 2));

    session.send("T");  // BAR.DAT: 5000 bytes, 6 K in 2 K units and 5 K in 1 K units
    ASSERT_TRUE(session.expect("T  Tagged files =      6K (     5K).\r\n   2. C:FOO"));
    // FOO.TXT adds 2 K to both totals: 6 + 2 = 8 and 5 + 2 = 7. It is the last entry, so the
    // browser goes back to the first, now shown with its tag mark.
    session.send("T");
    ASSERT_TRUE(session.expect(
        "T  Tagged files =      8K (     7K).\r\n\r\n   1. C:BAR     .DAT      6K :*"));
    session.send("?");
    ASSERT_TRUE(session.expect(
        "K free.\r\n  2  Tagged files =      8K (     7K).     63K used for memory buffer.\r\n"));
    quit(session);
}

TEST(help_screen, smaller_copy_buffer_is_reported) {
    temp_dir dir;
    dir.write("FOO.TXT", "x");
    pty_options options = session_in(dir);
    // The table's 32,784 bytes and 20,000 bytes more.
    options.env["AMBL_MEMORY"] = std::to_string(32784 + 20000);
    pty_session session(options);
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("?");
    ASSERT_TRUE(session.expect("K used for memory buffer.\r\n"));
    std::string text = session.transcript();
    // The last match is the line that "?" printed.
    std::size_t at = text.rfind("K used for memory buffer.");
    ASSERT_GE(at, 3u);
    // The number is right-aligned in three columns, and atoi skips the leading blanks. Text that
    // is no number gives 0, which the next check rejects.
    int k = std::atoi(text.substr(at - 3, 3).c_str());
    EXPECT_GT(k, 0);
    EXPECT_LE(k, 19);  // 20,000 bytes hold 19 whole K
    quit(session);
}

}  // namespace
