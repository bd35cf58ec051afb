// Acts hit what the table shows and what a question was about: names whose
// aliases collide keep their aliases while others go or come, and a directory
// or file swapped for a link while a question waits is refused, with nothing
// outside touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/layer.h"
#include "support/e2e_support.h"

namespace {

using e2e::names_in;
using e2e::type;

// Three long names whose aliases all want PHX7E2~1.TXT.
const std::vector<std::string> COLLIDING = {"photo_0006647_long.txt", "photo_0011801_long.txt",
                                            "photo_0025950_long.txt"};

TEST(colliding_aliases, erase_and_delete_remove_exactly_the_files_chosen) {
    ASSERT_EQ(shown_name(COLLIDING[0]), shown_name(COLLIDING[2]));
    struct keys_case {
        const char* keys;
        std::vector<std::string> left;
    };
    const keys_case cases[] = {
        {"TTETN", {COLLIDING[2]}},  // tag the first two, erase the tagged without prompts
        {"DYDY", {COLLIDING[2]}},   // delete the first entry, then the one that moved up
        {"TTEUN", {COLLIDING[0], COLLIDING[1]}},  // erase the untagged third
    };
    for (const keys_case& kc : cases) {
        SCOPED_TRACE(kc.keys);
        temp_dir c;
        for (const std::string& name : COLLIDING) c.write(name);
        pty_session s(e2e::session_in(c));
        ASSERT_TRUE(s.expect("PHX7E2~1.TXT")) << s.transcript();
        type(s, kc.keys);
        s.expect("\x01never shown", 800);  // X typed ahead would abort the erase
        s.send("X");
        EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
        EXPECT_EQ(names_in(c.path()), kc.left) << s.transcript();
    }
}

TEST(colliding_aliases, a_file_another_process_creates_takes_no_shown_name) {
    temp_dir c;
    c.write(COLLIDING[1]);
    pty_session s(e2e::session_in(c));
    ASSERT_TRUE(s.expect("PHX7E2~1.TXT")) << s.transcript();
    // Sorts first: a fresh numbering would give it ~1.
    c.write(COLLIDING[0], "made by another process");
    s.send("DY");
    ASSERT_TRUE(s.expect("No files.")) << s.transcript();
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(names_in(c.path()), std::vector<std::string>{COLLIDING[0]});
}

// A second process swaps a path for a link to a directory outside the drive
// while the program's question waits.
void swap_for_link(const std::string& path, const std::string& target) {
    std::filesystem::rename(path, path + ".old");
    std::filesystem::create_symlink(target, path);
}

TEST(swapped_while_asked, delete_of_a_directory_touches_nothing_outside) {
    temp_dir c, outside;
    outside.write("KEEP1.TXT", "outside");
    outside.write("KEEP2.TXT", "outside");
    c.write("DIR1/INNER.TXT", "inside");
    pty_session s(e2e::session_in(c));
    ASSERT_TRUE(s.expect("<DIR1")) << s.transcript();
    s.send("DY");
    ASSERT_TRUE(s.expect("Delete all files? ")) << s.transcript();
    swap_for_link(c.path() + "/DIR1", outside.path());
    s.send("Y");
    ASSERT_TRUE(s.expect("Can't erase")) << s.transcript();
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(names_in(outside.path()), (std::vector<std::string>{"KEEP1.TXT", "KEEP2.TXT"}));
    EXPECT_EQ(names_in(c.path() + "/DIR1.old"), std::vector<std::string>{"INNER.TXT"});
}

TEST(swapped_while_asked, erase_in_a_swapped_directory_touches_nothing_outside) {
    temp_dir root, outside;
    outside.write("A.TXT", "outside");
    outside.write("B.TXT", "outside");
    root.write("WORK/A.TXT", "inside");
    root.write("WORK/B.TXT", "inside");
    pty_options o = e2e::session_in(root);
    o.args = {"WORK\\"};
    pty_session s(o);
    ASSERT_TRUE(s.expect("Current directory is C:\\WORK")) << s.transcript();
    ASSERT_TRUE(s.expect("   1. ")) << s.transcript();
    s.send("  TTE");  // past "." and "..", tag both files
    ASSERT_TRUE(s.expect("(T/U)? ")) << s.transcript();
    swap_for_link(root.path() + "/WORK", outside.path());
    s.send("TN");
    ASSERT_TRUE(s.expect("Can't erase")) << s.transcript();
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(names_in(outside.path()), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_EQ(names_in(root.path() + "/WORK.old"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

TEST(swapped_while_asked, the_read_only_question_and_attributes_act_on_the_file_shown) {
    // D's read-only question, and Y's prompt: the file is swapped for a link
    // to a file outside while they wait; the outside file keeps its mode.
    struct swap_case {
        const char* keys_before;  // up to the question
        const char* question;
        const char* answer;
    };
    const swap_case cases[] = {
        {"DY", "R/O. Delete? ", "Y"},
        {"TY", "(A,H,S,R or None)? ", "N\r"},
    };
    for (const swap_case& sc : cases) {
        SCOPED_TRACE(sc.keys_before);
        temp_dir c, outside;
        const std::string secret = outside.write("SECRET.TXT", "outside");
        ASSERT_EQ(chmod(secret.c_str(), 0444), 0);
        const std::string shown = c.write("RO.TXT", "inside");
        ASSERT_EQ(chmod(shown.c_str(), 0444), 0);
        pty_session s(e2e::session_in(c));
        ASSERT_TRUE(s.expect("   1. C:RO")) << s.transcript();
        s.send(sc.keys_before);
        ASSERT_TRUE(s.expect(sc.question)) << s.transcript();
        std::filesystem::rename(shown, shown + ".old");
        std::filesystem::create_symlink(secret, shown);
        type(s, sc.answer);
        ASSERT_TRUE(s.expect("\a")) << s.transcript();  // refused with the command's message
        s.send("X");
        EXPECT_EQ(s.wait_exit(), 0);
        struct stat info {};
        ASSERT_EQ(stat(secret.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0444u) << s.transcript();
        EXPECT_TRUE(std::filesystem::exists(secret));
    }
}

}  // namespace
