// Paths through several directories: a run of upper-case directories found at
// once leads where one component at a time would, and the status a walk hands
// on is that of the entry it found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/layer.h"
#include "support/mapped_drives.h"

namespace {

class walk_fixture : public ::testing::Test {
   protected:
    void SetUp() override {
        for (const char* dir : {"A", "A/B", "A/B/C", "A/B/lower", "A/mixed Dir"})
            ASSERT_EQ(mkdir((root + "/" + dir).c_str(), 0755), 0) << dir;
        for (const char* file :
             {"A/B/C/FILE.TXT", "A/B/FILE2.TXT", "A/B/lower/x.txt", "A/mixed Dir/in.txt"}) {
            const int fd = open((root + "/" + file).c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0) << file;
            close(fd);
        }
        ASSERT_EQ(symlink("B", (root + "/A/LINK").c_str()), 0);
        ASSERT_EQ(symlink("B/FILE2.TXT", (root + "/A/FLINK").c_str()), 0);
    }
    mapped_drives drives;
    const std::string& root = drives.root('C');
};

}  // namespace

TEST_F(walk_fixture, upper_case_directories_lead_where_one_step_at_a_time_does) {
    struct walk_case {
        const char* dos_path;
        const char* host;  // below the root; "" when the path leads nowhere
    };
    const std::vector<walk_case> cases = {
        {"C:\\A\\B\\C\\FILE.TXT", "A/B/C/FILE.TXT"},
        {"a\\b\\c\\file.txt", "A/B/C/FILE.TXT"},
        {"A\\B\\C", "A/B/C"},
        {"A\\B\\C\\", "A/B/C"},
        {"A\\B\\LOWER\\X.TXT", "A/B/lower/x.txt"},
        {"A\\LINK\\C\\FILE.TXT", "A/LINK/C/FILE.TXT"},
        {"A\\B\\..\\B\\C\\FILE.TXT", "A/B/C/FILE.TXT"},
        {"A\\B\\.\\C\\FILE.TXT", "A/B/C/FILE.TXT"},
        {"A\\B\\FILE2.TXT\\X", ""},  // a file has nothing below it
        {"A\\FLINK\\X\\Y", ""},      // nor a link to one
        {"A\\B\\C\\FILE.TXT\\", ""},
        {"A\\MISSING\\C\\FILE.TXT", ""},
        {"A\\B\\C\\MISSING.TXT", ""},
    };
    for (const walk_case& c : cases) {
        std::string host;
        struct stat info {};
        const bool found = examine_existing(c.dos_path, host, info);
        EXPECT_EQ(found ? host.substr(root.size() + 1) : std::string(), c.host) << c.dos_path;
        if (!found) continue;
        struct stat now {};
        ASSERT_EQ(stat(host.c_str(), &now), 0) << host;
        EXPECT_EQ(info.st_ino, now.st_ino) << c.dos_path << ": the status handed on is the entry's";
        EXPECT_EQ(S_ISDIR(info.st_mode), S_ISDIR(now.st_mode)) << c.dos_path;
    }
    // The directory a new file goes into, found the same way.
    std::string host;
    ASSERT_TRUE(resolve_for_create("A\\B\\C\\NEW.TXT", host));
    EXPECT_EQ(host, root + "/A/B/C/NEW.TXT");
    // Below a directory shown by its alias, whose parent the walk found by a stat.
    ASSERT_TRUE(
        resolve_for_create((dos_path_of(root + "/A/mixed Dir") + "\\NEW.TXT").c_str(), host));
    EXPECT_EQ(host, root + "/A/mixed Dir/NEW.TXT");
    EXPECT_FALSE(resolve_for_create("A\\B\\FILE2.TXT\\NEW.TXT", host));
}
