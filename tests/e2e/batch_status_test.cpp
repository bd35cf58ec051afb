// Keys from a pipe, output to a pipe: the exit status tells a script whether
// the run went as asked (1 after a failure message, or when the keys ended in
// the middle of a command), and the output ends with a line feed.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_support.h"
#include "support/run_command.h"

namespace {

struct batch_run {
    temp_dir c;
    temp_dir d;

    batch_run() { c.write("A.TXT", "a"); }

    command_result run(const std::string& keys) const {
        command_options options;
        options.cwd = c.path();
        options.env["AMBL_DRIVES"] = "C=" + c.path() + ",D=" + d.path();
        options.env["TZ"] = "UTC";
        options.input = keys;
        return run_command({binary_path("ambrel")}, options);
    }
};

TEST(batch_status, tells_a_good_run_from_a_failed_or_unfinished_one) {
    struct status_case {
        const char* keys;
        int status;
        const char* why;
    };
    const status_case cases[] = {
        {"", 0, "no keys: the end of the input is X"},
        {"X", 0, "X"},
        {"SC\r", 0, "a command done, then the end at the next command key"},
        {"TMD:\\\rX", 0, "a mass copy that copied"},
        {"CD:\r", 0, "a copy that copied"},
        {"CD:", 1, "the keys end inside the answer"},
        {"C", 1, "the keys end at the prompt"},
        {"E", 1, "the keys end at a one-key question"},
        {"ET", 1, "the keys end at the second question"},
        {"CQ:\rX", 1, "Invalid drive."},
        {"CNOPE\\\r", 1, "Can't create file"},
        {"RNOPE\\\r", 1, "File cannot be renamed!"},
        {"TMNOPE\r", 1, "Cannot copy to path"},
        {"CA.TXT\r", 1, "File NOT COPIED (onto itself)"},
        {"ZZX", 0, "Z on a file does nothing"},
    };
    for (const status_case& tc : cases) {
        SCOPED_TRACE(tc.why);
        const batch_run batch;
        const command_result result = batch.run(tc.keys);
        EXPECT_EQ(result.status, tc.status) << result.out;
        ASSERT_FALSE(result.out.empty());
        EXPECT_EQ(result.out.back(), '\n') << result.out;
    }
}

// Message 18 only says that the table is full: the run still succeeds.
TEST(batch_status, a_warning_that_only_informs_is_no_failure) {
    const batch_run batch;
    for (int i = 0; i < 1030; ++i) batch.c.write("F" + std::to_string(i) + ".TXT", "f");
    const command_result result = batch.run("X");
    EXPECT_NE(result.out.find("Warning: Too many files"), std::string::npos) << result.out;
    EXPECT_EQ(result.status, 0);
}

// At a terminal the user has read every message: X ends with status 0.
TEST(batch_status, at_a_terminal_x_ends_with_status_0_after_a_failure) {
    temp_dir c;
    c.write("A.TXT", "a");
    pty_session s(e2e::session_in(c));
    ASSERT_TRUE(s.expect("   1. C:A"));
    e2e::type(s, "CQ:\r");
    ASSERT_TRUE(s.expect("Invalid drive.")) << s.transcript();
    ASSERT_TRUE(s.expect("   1. C:A")) << s.transcript();
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
