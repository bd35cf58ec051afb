// The drive map on real host directories: which drive starts current, one
// current directory per drive, the directory services, and the host working
// directory following the current drive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/layer.h"
#include "support/mapped_drives.h"

namespace fs = std::filesystem;

namespace {

constexpr int DRIVE_A = 0, DRIVE_C = 2, DRIVE_D = 3;

// Two drive directories, c/ and d/, in one temporary directory.
class drives_fixture : public ::testing::Test {
   protected:
    void SetUp() override {
        fs::create_directories(c_root + "/sub/deeper");
        fs::create_directories(c_root + "/Long Directory Name");
        fs::create_directories(d_root + "/games");
        std::ofstream(c_root + "/FILE.TXT") << "x";
    }
    // Maps the drives and starts the layer in the given host directory.
    static void start(const std::string& map, const std::string& cwd) {
        start_layer(map, cwd, layer_start::drives);
    }
    static std::string cwd() {
        char buffer[PATH_MAX];
        return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
    }
    static std::string current_dir(int drive) {
        char buffer[80] = "unchanged";
        if (dos_get_current_dir(drive, buffer) != 0) return "(failed)";
        return buffer;
    }
    temp_dir base_dir;
    saved_drive_map saved;  // after base_dir: the working directory leaves the tree first
    const std::string& base = base_dir.path();
    const std::string c_root = base + "/c";
    const std::string d_root = base + "/d";
};

}  // namespace

TEST_F(drives_fixture, the_drive_holding_the_working_directory_starts_current) {
    start("c=" + c_root + ", D=" + d_root, c_root + "/sub/deeper");
    EXPECT_EQ(dos_current_disk(), DRIVE_C);
    EXPECT_EQ(drive_root(DRIVE_C), c_root);
    EXPECT_EQ(drive_root(DRIVE_D), d_root);
    EXPECT_EQ(drive_root(DRIVE_A), "");
    EXPECT_EQ(current_dir(0), "SUB\\DEEPER");
    EXPECT_EQ(current_dir(DRIVE_C + 1), "SUB\\DEEPER");
    EXPECT_EQ(current_dir(DRIVE_D + 1), "");  // other drives start at their roots
    EXPECT_EQ(current_dir(DRIVE_A + 1), "(failed)");
    EXPECT_EQ(cwd(), c_root + "/sub/deeper");
}

TEST_F(drives_fixture, the_deepest_root_wins_and_paths_are_made_canonical) {
    fs::create_directory_symlink(d_root, base + "/d-link");
    // C's root holds D's; relative and linked host directories are made canonical.
    start("C=" + base + ",D=" + base + "/d-link/./games/..", d_root + "/games");
    EXPECT_EQ(drive_root(DRIVE_D), d_root);
    EXPECT_EQ(dos_current_disk(), DRIVE_D);
    EXPECT_EQ(current_dir(0), "GAMES");
    EXPECT_EQ(current_dir(DRIVE_C + 1), "");

    // A relative directory would depend on where the program is started: left out.
    start("C=c,X=" + d_root, base);
    EXPECT_EQ(drive_root(DRIVE_C), "");
    EXPECT_EQ(drive_root('X' - 'A'), d_root);
}

TEST_F(drives_fixture, outside_every_drive_the_first_drive_starts_at_its_root) {
    start("E=" + d_root + ",D=" + c_root, base);
    EXPECT_EQ(dos_current_disk(), DRIVE_D);
    EXPECT_EQ(current_dir(0), "");
    EXPECT_EQ(cwd(), c_root);  // the host follows at once
}

TEST_F(drives_fixture, without_a_map_drive_c_is_the_host_root) {
    ASSERT_EQ(chdir(c_root.c_str()), 0);
    for (const char* map : {"", "nonsense,=,7=/x, Q"}) {
        setenv("AMBL_DRIVES", map, 1);
        init_drives();
        EXPECT_EQ(drive_root(DRIVE_C), "/") << map;
        EXPECT_EQ(dos_current_disk(), DRIVE_C);
        EXPECT_EQ(cwd(), c_root);
    }
    unsetenv("AMBL_DRIVES");
    init_drives();
    EXPECT_EQ(drive_root(DRIVE_C), "/");
    EXPECT_EQ(drive_of("q:X"), -1);
    EXPECT_EQ(drive_of("c:X"), DRIVE_C);
    EXPECT_EQ(drive_of("X"), DRIVE_C);
}

TEST_F(drives_fixture, selecting_a_drive_moves_the_host_and_an_unmapped_one_changes_nothing) {
    start("C=" + c_root + ",D=" + d_root, c_root + "/sub");
    for (int drive : {DRIVE_A, 1, 25, 26, -1, 99}) {
        EXPECT_EQ(dos_select_disk(drive), 26);
        EXPECT_EQ(dos_current_disk(), DRIVE_C);
        EXPECT_EQ(cwd(), c_root + "/sub");
    }
    EXPECT_EQ(dos_select_disk(DRIVE_D), 26);
    EXPECT_EQ(dos_current_disk(), DRIVE_D);
    EXPECT_EQ(cwd(), d_root);
    dos_reset_disk();
    EXPECT_EQ(dos_select_disk(DRIVE_C), 26);
    EXPECT_EQ(cwd(), c_root + "/sub");  // each drive kept its own directory
}

TEST_F(drives_fixture, change_dir_works_per_drive_and_never_leaves_the_drive) {
    start("C=" + c_root + ",D=" + d_root, c_root);
    const std::string long_alias = shown_name("Long Directory Name");
    struct step {
        const char* path;
        int result;
        const char* c_dir;  // C's directory afterwards
        const char* d_dir;  // D's directory afterwards
        std::string host;   // host working directory afterwards, below c_root
    };
    const std::vector<step> steps = {
        {"sub", 0, "SUB", "", "/sub"},
        {"deeper", 0, "SUB\\DEEPER", "", "/sub/deeper"},
        {"..", 0, "SUB", "", "/sub"},
        {".", 0, "SUB", "", "/sub"},
        {"\\", 0, "", "", ""},
        {"..", 0, "", "", ""},  // ".." at the root stays at the root
        {"..\\..\\SUB\\.\\deeper", 0, "SUB\\DEEPER", "", "/sub/deeper"},
        {"/", 0, "", "", ""},
        {"c:/SUB/DEEPER/", 0, "SUB\\DEEPER", "", "/sub/deeper"},
        {"D:games", 0, "SUB\\DEEPER", "GAMES", "/sub/deeper"},  // only D's directory moves
        {"d:..", 0, "SUB\\DEEPER", "", "/sub/deeper"},
        {"D:\\GAMES", 0, "SUB\\DEEPER", "GAMES", "/sub/deeper"},
        {"\\", 0, "", "GAMES", ""},
        {"missing", -1, "", "GAMES", ""},
        {"FILE.TXT", -1, "", "GAMES", ""},  // not a directory
        {"A:\\", -1, "", "GAMES", ""},      // unmapped drive
        {"", -1, "", "GAMES", ""},
        {"SU?", -1, "", "GAMES", ""},
    };
    for (const step& s : steps) {
        EXPECT_EQ(dos_change_dir(s.path), s.result) << s.path;
        EXPECT_EQ(current_dir(DRIVE_C + 1), s.c_dir) << s.path;
        EXPECT_EQ(current_dir(DRIVE_D + 1), s.d_dir) << s.path;
        EXPECT_EQ(cwd(), c_root + s.host) << s.path;
    }
    ASSERT_EQ(dos_change_dir(long_alias.c_str()), 0);
    EXPECT_EQ(current_dir(0), long_alias);  // the DOS form shows the alias
    EXPECT_EQ(dos_select_disk(DRIVE_D), 26);
    EXPECT_EQ(cwd(), d_root + "/games");
    EXPECT_EQ(current_dir(0), "GAMES");

    // No DOS path reaches above a drive's host directory.
    std::string host;
    ASSERT_TRUE(resolve_existing("C:..\\..\\..\\..", host));
    EXPECT_EQ(host, c_root);
    EXPECT_FALSE(resolve_existing("C:\\..\\d\\GAMES", host));
}

TEST_F(drives_fixture, a_current_directory_stays_within_the_dos_length) {
    start("C=" + c_root, c_root);
    // Six components of 8 and one of 9 make 63 characters, the most DOS keeps.
    const std::vector<std::string> levels = {"level_01", "level_02", "level_03", "level_04",
                                             "level_05", "level_06", "level_7.x"};
    std::string host = c_root, dos;
    for (const std::string& level : levels) {
        host += "/" + level;
        fs::create_directory(host);
        ASSERT_EQ(dos_change_dir(level.c_str()), 0) << level;
        if (!dos.empty()) dos += "\\";
        for (char c : level) dos += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(dos.size(), 63u);
    EXPECT_EQ(current_dir(0), dos);
    fs::create_directory(host + "/z");
    EXPECT_EQ(dos_change_dir("z"), -1);
    EXPECT_EQ(current_dir(0), dos);
    EXPECT_EQ(cwd(), host);

    // Started that deep, the drive begins at the deepest directory that fits.
    start("C=" + c_root, host + "/z");
    EXPECT_EQ(current_dir(0), dos);
    EXPECT_EQ(cwd(), host);
}

TEST_F(drives_fixture, directories_are_made_and_removed_as_dos_allows) {
    start("C=" + c_root + ",D=" + d_root, c_root);
    EXPECT_EQ(dos_make_dir("NewDir"), 0);
    EXPECT_TRUE(fs::is_directory(c_root + "/NewDir"));  // the case as passed
    EXPECT_EQ(dos_make_dir("NEWDIR"), -1);              // exists, in any case
    EXPECT_EQ(dos_make_dir("FILE.TXT"), -1);
    EXPECT_EQ(dos_make_dir("newdir\\Inner"), 0);
    EXPECT_EQ(dos_make_dir("D:\\games\\saves"), 0);
    EXPECT_TRUE(fs::is_directory(d_root + "/games/saves"));
    EXPECT_EQ(dos_make_dir("missing\\X"), -1);
    EXPECT_EQ(dos_make_dir("bad*name"), -1);

    EXPECT_EQ(dos_remove_dir("NEWDIR"), -1);  // not empty
    EXPECT_EQ(dos_remove_dir("NEWDIR\\INNER"), 0);
    EXPECT_EQ(dos_change_dir("newdir"), 0);
    EXPECT_EQ(dos_remove_dir("\\NEWDIR"), -1);  // the current directory
    EXPECT_EQ(dos_remove_dir("."), -1);
    EXPECT_EQ(dos_change_dir(".."), 0);
    EXPECT_EQ(dos_remove_dir("newdir"), 0);
    EXPECT_FALSE(fs::exists(c_root + "/NewDir"));
    EXPECT_EQ(dos_remove_dir("newdir"), -1);    // gone
    EXPECT_EQ(dos_remove_dir("FILE.TXT"), -1);  // a file
    EXPECT_EQ(dos_remove_dir("\\"), -1);        // a root
    EXPECT_EQ(dos_remove_dir("D:\\"), -1);
    fs::create_directory_symlink(c_root + "/sub", c_root + "/sublink");
    EXPECT_EQ(dos_remove_dir("sublink\\deeper"), 0);
    EXPECT_EQ(dos_remove_dir("sublink"), -1);  // a link, not a directory of its own
    EXPECT_TRUE(fs::is_directory(c_root + "/sub"));
    EXPECT_EQ(dos_change_dir("D:games\\saves"), 0);
    EXPECT_EQ(dos_remove_dir("D:\\GAMES\\SAVES"), -1);  // D's current directory
}

TEST_F(drives_fixture, a_current_directory_removed_on_the_host_gives_way_to_its_parent) {
    start("C=" + c_root + ",D=" + d_root, c_root + "/sub/deeper");
    ASSERT_EQ(dos_change_dir("D:games"), 0);
    chdir("/");
    fs::remove_all(c_root + "/sub");
    fs::remove_all(d_root + "/games");
    EXPECT_EQ(current_dir(DRIVE_D + 1), "");
    EXPECT_EQ(current_dir(0), "");
    EXPECT_EQ(dos_select_disk(DRIVE_D), 26);
    EXPECT_EQ(cwd(), d_root);
}

// Two drives may show one host directory: a rename or removal through one of
// them must not leave the other standing in a directory that is gone.
TEST_F(drives_fixture, a_drive_inside_a_renamed_or_removed_directory_follows_it) {
    // D is C's sub directory; D stands in sub\deeper, C in its root.
    start("C=" + c_root + ",D=" + c_root + "/sub", c_root);
    ASSERT_EQ(dos_change_dir("D:deeper"), 0);
    ASSERT_EQ(dos_change_dir("sub\\deeper"), 0);
    ASSERT_EQ(dos_change_dir("\\"), 0);
    // Renamed in place: D follows; moved out of D's root: D steps up to its root.
    ASSERT_EQ(dos_rename("SUB\\DEEPER", "SUB\\MOVED"), 0);
    EXPECT_EQ(current_dir(DRIVE_D + 1), "MOVED");
    ASSERT_EQ(dos_rename("SUB\\MOVED", "OUTSIDE"), 0);
    EXPECT_EQ(current_dir(DRIVE_D + 1), "");
    ASSERT_EQ(dos_change_dir("D:\\"), 0);
    // The current directory of the current drive follows too (C stands in it).
    ASSERT_EQ(dos_change_dir("OUTSIDE"), 0);
    ASSERT_EQ(dos_rename("\\OUTSIDE", "\\BACK"), 0);
    EXPECT_EQ(current_dir(0), "BACK");
    EXPECT_EQ(cwd(), c_root + "/BACK");
    ASSERT_EQ(dos_change_dir("\\"), 0);

    // D's current directory, removed through C, gives way to its parent; the
    // current drive's own current directory is still refused.
    ASSERT_EQ(dos_make_dir("SUB\\GONE"), 0);
    ASSERT_EQ(dos_change_dir("D:GONE"), 0);
    EXPECT_EQ(dos_remove_dir("SUB\\GONE"), 0);
    EXPECT_EQ(current_dir(DRIVE_D + 1), "");
    ASSERT_EQ(dos_make_dir("D:\\GONE"), 0);
    ASSERT_EQ(dos_change_dir("SUB\\GONE"), 0);
    EXPECT_EQ(dos_remove_dir("D:\\GONE"), -1);
    EXPECT_EQ(current_dir(0), "SUB\\GONE");
}
