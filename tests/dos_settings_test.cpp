// The settings the layer is configured by: each malformed AMBL_DRIVES,
// AMBL_MEMORY and AMBL_PRINTER value is named in one line, and a start-up
// directory too deep for DOS is either made a drive of its own or said.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/layer.h"
#include "support/mapped_drives.h"

namespace fs = std::filesystem;

namespace {

// One table row: the value given to a checker and the exact text it must return. Whole strings are
// compared, so changed wording or quoting fails the row.
struct setting_case {
    std::string value;
    std::string problem;  // empty: usable
};

TEST(settings, drive_maps_are_letters_on_existing_absolute_directories) {
    temp_dir dir;
    const std::string& d = dir.path();
    const std::string file = dir.write("plain.txt", "x");
    dir.mkdir("sub");
    const std::string bad = "AMBL_DRIVES: ";
    // Commas separate entries and semicolons do not, so C=dir;D=/ is one entry whose directory is
    // all the text after the first equals sign. The complaint quotes the failing entry alone: for
    // a repeated letter it quotes c=/ as typed but names the drive in upper case.
    const std::vector<setting_case> cases = {
        {"", ""},
        {"C=" + d, ""},
        {" c=" + d + " , D=" + d + "/sub,", ""},  // case, blanks and a trailing comma
        {"C", bad + "\"C\" is not LETTER=DIRECTORY"},
        {"C=", bad + "\"C=\" is not LETTER=DIRECTORY"},
        {"=/", bad + "\"=/\" is not LETTER=DIRECTORY"},
        {"1=/tmp", bad + "\"1=/tmp\" is not LETTER=DIRECTORY"},
        {"CC=/tmp", bad + "\"CC=/tmp\" is not LETTER=DIRECTORY"},
        {"C=" + d + ";D=/",
         bad + "\"C=" + d + ";D=/\" names no drive: \"" + d + ";D=/\" does not exist"},
        {"C=" + d + "/none",
         bad + "\"C=" + d + "/none\" names no drive: \"" + d + "/none\" does not exist"},
        {"C=" + file, bad + "\"C=" + file + "\" names no drive: \"" + file +
                          "\" is neither a directory nor a FAT disk image"},
        {"C=" + file + "@2", bad + "\"C=" + file + "@2\" names no drive: \"" + file +
                                 "@2\" is neither a directory nor a FAT disk image"},
        {"C=sub", bad + "\"C=sub\" names no drive: the directory must be an absolute path"},
        {"C=" + d + ",c=/", bad + "\"c=/\" maps drive C again"},
        // Control bytes of a value never reach the terminal as they are.
        {"C=/x\x1b[2J", bad + "\"C=/x\\x1B[2J\" names no drive: \"/x\\x1B[2J\" does not exist"},
    };
    for (const setting_case& c : cases) EXPECT_EQ(drive_map_problem(c.value.c_str()), c.problem);
    // A null pointer, which getenv gives for an unset variable, is as usable as an empty value.
    EXPECT_EQ(drive_map_problem(nullptr), "");
}

TEST(settings, memory_is_bytes_or_kilobytes_within_conventional_memory) {
    const std::string expected =
        " is not a number of bytes (digits, or digits and K for kilobytes)";
    const std::string too_much = " is more than the 655360 bytes (640K) of conventional memory";
    // The limit itself passes in both spellings, since 640 * 1024 = 655360; 655361 and 641K
    // (656384 bytes) lie just above it. The twenty-digit number exceeds even 64 bits and must
    // still be called too large, not wrap to a small value.
    const std::vector<setting_case> cases = {
        {"", ""},
        {"0", ""},
        {"262144", ""},
        {"640K", ""},
        {"655360", ""},
        {"100k", ""},
        {"abc", "AMBL_MEMORY: \"abc\"" + expected},
        {"-5", "AMBL_MEMORY: \"-5\"" + expected},
        {"1e6", "AMBL_MEMORY: \"1e6\"" + expected},
        {"100KB", "AMBL_MEMORY: \"100KB\"" + expected},
        {"K", "AMBL_MEMORY: \"K\"" + expected},
        {"655361", "AMBL_MEMORY: \"655361\"" + too_much},
        {"641K", "AMBL_MEMORY: \"641K\"" + too_much},
        {"99999999999999999999", "AMBL_MEMORY: \"99999999999999999999\"" + too_much},
    };
    for (const setting_case& c : cases)
        EXPECT_EQ(memory_setting_problem(c.value.c_str()), c.problem) << c.value;
}

TEST(settings, a_printer_file_needs_its_directory_and_a_command_a_name) {
    temp_dir dir;
    const std::string& d = dir.path();
    const std::string file = dir.write("plain.txt", "x");
    // Declared after dir, so it is destroyed first and the process leaves the temporary directory
    // before that is removed.
    saved_drive_map saved;  // the working directory goes back
    ASSERT_EQ(chdir(d.c_str()), 0);
    // The parent directory must exist; the file itself may be new. Relative names are looked up
    // from the directory entered above, yet the message for none/p.txt gives the missing directory
    // as a full path.
    const std::vector<setting_case> cases = {
        {"", ""},
        {"|lpr", ""},
        {d + "/printer.txt", ""},
        {"printer.txt", ""},  // from the start directory
        {file, ""},           // appended to
        {"|", "AMBL_PRINTER: \"|\" names no command after |"},
        {"|  ", "AMBL_PRINTER: \"|  \" names no command after |"},
        {d + "/none/p.txt", "AMBL_PRINTER: \"" + d + "/none/p.txt\" names no printer file: \"" + d +
                                "/none\" does not exist"},
        {"none/p.txt",
         "AMBL_PRINTER: \"none/p.txt\" names no printer file: \"" + d + "/none\" does not exist"},
        {file + "/p.txt", "AMBL_PRINTER: \"" + file + "/p.txt\" names no printer file: \"" + file +
                              "\" is not a directory"},
        {d, "AMBL_PRINTER: \"" + d + "\" is a directory, not a file to print to"},
        {d + "/", "AMBL_PRINTER: \"" + d + "/\" is a directory, not a file to print to"},
    };
    for (const setting_case& c : cases)
        EXPECT_EQ(printer_setting_problem(c.value.c_str()), c.problem) << c.value;
}

TEST(settings, the_first_unusable_setting_is_the_one_named) {
    saved_drive_map saved;
    const char* memory = std::getenv("AMBL_MEMORY");
    // Copied because the setenv below may overwrite the text that getenv points to.
    const std::string old_memory = memory != nullptr ? memory : "";
    ASSERT_EQ(setenv("AMBL_DRIVES", "C=/", 1), 0);
    ASSERT_EQ(setenv("AMBL_MEMORY", "lots", 1), 0);
    EXPECT_EQ(dos_setting_problem(),
              "AMBL_MEMORY: \"lots\" is not a number of bytes (digits, or "
              "digits and K for kilobytes)");
    // Memory still holds the bad value, so two settings are now unusable; the drive map is the one
    // reported.
    ASSERT_EQ(setenv("AMBL_DRIVES", "C", 1), 0);
    EXPECT_EQ(dos_setting_problem(), "AMBL_DRIVES: \"C\" is not LETTER=DIRECTORY");
    ASSERT_EQ(unsetenv("AMBL_DRIVES"), 0);
    ASSERT_EQ(unsetenv("AMBL_MEMORY"), 0);
    EXPECT_EQ(dos_setting_problem(), "");
    if (memory != nullptr) setenv("AMBL_MEMORY", old_memory.c_str(), 1);
}

// A directory whose DOS path from the host's root is longer than 63 characters.
std::string deep_directory(const temp_dir& dir) {
    std::string host = dir.path();
    // Each level adds 9 characters, so eight add 72 and the path passes 63 whatever the temporary
    // directory is called. Each name has exactly eight characters and so fits DOS without being
    // cut.
    for (int level = 0; level < 8; ++level) host += "/level_0" + std::to_string(level);
    fs::create_directories(host);
    return host;
}

std::string current_dir() {
    // The buffer has room for 63 characters and a terminator. Its initial text exposes a call that
    // reports success without writing, which an empty buffer would pass off as the root directory.
    char buffer[80] = "unchanged";
    return dos_get_current_dir(0, buffer) == 0 ? buffer : "(failed)";
}

TEST(settings, started_too_deep_without_a_map_drive_c_is_the_start_directory) {
    temp_dir dir;
    const std::string deep = deep_directory(dir);
    saved_drive_map saved;
    ASSERT_EQ(unsetenv("AMBL_DRIVES"), 0);
    ASSERT_EQ(chdir(deep.c_str()), 0);
    // Must follow the unsetenv and chdir, as the drives are laid out from the environment and
    // working directory of this moment.
    init_drives();
    EXPECT_EQ(drive_root(2), deep);
    // An empty string means the root of the drive, which is where the deep start directory now is.
    EXPECT_EQ(current_dir(), "");
    EXPECT_EQ(dos_start_note(), nullptr);

    // Shallow enough: the whole host under C, and no note.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    init_drives();
    EXPECT_EQ(drive_root(2), "/");
    EXPECT_EQ(dos_start_note(), nullptr);
}

TEST(settings, started_too_deep_or_outside_the_map_the_start_is_said) {
    temp_dir dir;
    temp_dir elsewhere;
    const std::string deep = deep_directory(dir);
    saved_drive_map saved;
    // Here a map fixes where C lies, so the deep start cannot become a drive of its own and a note
    // is expected instead.
    start_layer("C=" + dir.path(), deep, layer_start::drives);
    ASSERT_NE(dos_start_note(), nullptr);
    EXPECT_STREQ(dos_start_note(),
                 "the directory started in is deeper than the 63 characters of a DOS path");
    // Seven names of eight characters and six separators make 62; the eighth level would make 71,
    // over the 63 allowed, so the current directory stops one level above the start.
    EXPECT_EQ(current_dir(),
              "LEVEL_00\\LEVEL_01\\LEVEL_02\\LEVEL_03\\LEVEL_04\\LEVEL_05\\LEVEL_06");

    start_layer("C=" + dir.path(), elsewhere.path(), layer_start::drives);
    EXPECT_STREQ(dos_start_note(),
                 "the directory started in lies outside every drive of AMBL_DRIVES");

    // A start that fits must also clear the note left by the one before.
    start_layer("C=" + dir.path(), dir.path() + "/level_00", layer_start::drives);
    EXPECT_EQ(dos_start_note(), nullptr);
}

}  // namespace
