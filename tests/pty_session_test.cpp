// The end-to-end driver itself, checked against the host shell so that a fault
// in the driver is not mistaken for one in the program.
#include "support/pty_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/dialog.h"

namespace {

// The script goes to sh -c as one argument, and the options come back by value, so a test can
// still change them before it builds its session.
pty_options shell(const std::string& script) {
    pty_options options;
    options.program = "/bin/sh";
    options.args = {"-c", script};
    return options;
}

TEST(pty_session, clean_environment_with_options_on_top) {
    temp_dir dir;
    // END is printed only after sort has finished, so once it is seen the transcript holds the
    // whole environment and the checks for missing names can be relied on.
    pty_options options = shell("env | sort; echo END");
    options.env["OS"] = "CPCDOS 4.1";
    options.env["EXTRA"] = "1";
    options.unset = {"LANG"};
    options.cwd = dir.path();
    ::setenv("AMBL_LEAK_CHECK", "parent only", 1);
    // AMBL_LEAK_CHECK is put in the parent before the session exists; set later, it could not show
    // whether the child inherits the parent's environment.
    pty_session session(options);
    ASSERT_TRUE(session.expect("END"));
    EXPECT_EQ(session.wait_exit(), 0);
    const std::string& out = session.transcript();
    EXPECT_NE(out.find("TERM=xterm"), std::string::npos);
    EXPECT_NE(out.find("OS=CPCDOS 4.1"), std::string::npos);
    EXPECT_NE(out.find("EXTRA=1"), std::string::npos);
    EXPECT_NE(out.find("PATH="), std::string::npos);
    EXPECT_NE(out.find("HOME="), std::string::npos);
    EXPECT_EQ(out.find("LANG="), std::string::npos);
    EXPECT_EQ(out.find("AMBL_LEAK_CHECK"), std::string::npos);
    EXPECT_EQ(out.find("COMSPEC"), std::string::npos);
    ::unsetenv("AMBL_LEAK_CHECK");
}

TEST(pty_session, runs_in_cwd_and_reports_status_and_signal) {
    temp_dir dir;
    pty_options options = shell("pwd; exit 3");
    options.cwd = dir.path();
    pty_session session(options);
    // The terminal turns the newline of pwd into CR LF; matching it too pins the end of the path,
    // so a deeper directory would not pass.
    EXPECT_TRUE(session.expect(dir.path() + "\r\n"));
    EXPECT_EQ(session.wait_exit(), 3);

    pty_session killed(shell("kill -TERM $$"));
    // $$ is the shell's own process, so the child itself dies of the signal: 128 + 15 = 143.
    EXPECT_EQ(killed.wait_exit(), 128 + SIGTERM);
}

TEST(pty_session, expect_moves_the_mark_and_times_out) {
    pty_session session(shell("echo one; echo two; read x; echo got $x"));
    EXPECT_TRUE(session.expect("one"));
    EXPECT_TRUE(session.expect("two"));
    EXPECT_FALSE(session.expect("one", 200));  // behind the mark
    session.send("key\r");
    // The terminal echoes the typed key as well, so only the text with "got" in front proves that
    // read received it.
    EXPECT_TRUE(session.expect("got key"));
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.settle(), "\r\n");
    EXPECT_FALSE(session.expect("never", 100));
}

TEST(pty_session, wait_quiet_wants_every_key_read_first) {
    // Without -icanon a single key would wait for a line end, and without -echo the terminal would
    // show a k of its own. The statistics of dd are discarded because they would come between k
    // and got.
    const char* keys_read = "stty -icanon -echo; echo ready; dd bs=1 count=1 2>/dev/null; echo got";
    // The sleep keeps a silent child alive, so the quiet found below is not just that of an ended
    // one.
    pty_session reader(shell(std::string(keys_read) + "; exec sleep 30"));
    ASSERT_TRUE(reader.expect("ready"));
    reader.send("k");
    EXPECT_TRUE(reader.wait_quiet(50));
    EXPECT_EQ(reader.unread_input(), 0);
    EXPECT_TRUE(reader.expect("kgot"));

    // Keys nobody reads keep it waiting, however quiet the child is.
    pty_session idle(shell("stty -icanon -echo; echo ready; exec sleep 30"));
    ASSERT_TRUE(idle.expect("ready"));
    idle.send("k");
    EXPECT_FALSE(idle.wait_quiet(10, 300));

    pty_session ended(shell(keys_read));
    ASSERT_TRUE(ended.expect("ready"));
    ended.send("k");
    EXPECT_EQ(ended.wait_exit(), 0);
    EXPECT_TRUE(ended.wait_quiet(50));
}

TEST(pty_session, a_dialog_fails_at_its_first_missing_text_and_names_it) {
    const char* script = "stty -echo; read a; echo \"got $a\"; read b; echo \"got $b\"";
    pty_session right(shell(script));
    EXPECT_TRUE(run_dialog(right, {{"one\r", "got one\r\n"}, {"two\r", "got two"}}));
    EXPECT_EQ(right.wait_exit(), 0);

    pty_session wrong(shell(script));
    // Step 2 gets "got two" and fails, so step 3 with its empty keys is never the one reported.
    const ::testing::AssertionResult result =
        run_dialog(wrong, {{"one\r", "got one"}, {"two\r", "got three"}, {"", "never"}}, 300);
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("step 2 of 3 (keys \"two\\r\")"), std::string::npos) << message;
    EXPECT_NE(message.find("got three"), std::string::npos) << message;
    // Step 1 matched only "got one", so that line's CR LF is still unmatched and leads the output
    // shown. Control characters appear escaped, with a real line break after each \n.
    EXPECT_NE(message.find("\\r\\n\ngot two\\r\\n"), std::string::npos) << message;
}

TEST(pty_session, piped_input_ends_when_closed) {
    pty_options options = shell("cat; echo done");
    options.stdin_pipe = true;
    pty_session session(options);
    session.send("abc\n");
    EXPECT_TRUE(session.expect("abc\r\n"));  // output still goes to the terminal
    // cat reads until end of file, which a pipe gives only when its writing end is closed; until
    // then the shell never reaches echo done.
    session.close_input();
    EXPECT_TRUE(session.expect("done"));
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST(pty_session, terminal_restored_compares_the_modes) {
    pty_session same(shell("true"));
    EXPECT_EQ(same.wait_exit(), 0);
    EXPECT_TRUE(same.terminal_restored());
    // Terminal modes belong to the terminal and not to the process, so what stty changed outlasts
    // its exit and can be compared afterwards.
    pty_session left_raw(shell("stty raw -echo"));
    EXPECT_EQ(left_raw.wait_exit(), 0);
    EXPECT_FALSE(left_raw.terminal_restored());
}

TEST(pty_session, file_size_limit_applies) {
    temp_dir dir;
    pty_options options = shell("head -c 5000 /dev/zero > big; wc -c < big");
    options.cwd = dir.path();
    options.file_size_limit = 1024;
    pty_session session(options);
    // The status is left unchecked, since it depends on how the shell and wc end; the size of the
    // file is what counts.
    session.wait_exit();
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() + "/big").c_str(), &st), 0);
    EXPECT_LE(st.st_size, 1024);
}

TEST(temp_dir, removes_read_only_trees) {
    std::string kept;
    {
        temp_dir dir;
        kept = dir.path();
        // The modes below are taken away from the inside out: once sub is 0000, an ordinary user
        // can no longer reach the paths under it.
        std::string file = dir.write("sub/deeper/file.txt", "data");
        ::chmod(file.c_str(), 0400);
        ::chmod((dir.path() + "/sub/deeper").c_str(), 0500);
        ::chmod((dir.path() + "/sub").c_str(), 0000);
        dir.mkdir("empty/inner");
        // The link has no target, so removal has to act on the link itself; following it would
        // find nothing.
        ASSERT_EQ(::symlink("/nonexistent", (dir.path() + "/dangling").c_str()), 0);
    }
    struct stat st {};
    EXPECT_NE(::lstat(kept.c_str(), &st), 0);
}

TEST(binary_path, names_the_build_tree) {
    // A bare name is looked up in the build directory, while an absolute path stays as it is.
    EXPECT_EQ(binary_path("ambrel"), std::string(AMBL_BINARY_DIR) + "/ambrel");
    EXPECT_EQ(binary_path("/bin/sh"), "/bin/sh");
    temp_dir dir;
    pty_options options = options_in(dir, "ambl");
    EXPECT_EQ(options.program, "ambl");
    EXPECT_EQ(options.cwd, dir.path());
    EXPECT_EQ(options.env.at("AMBL_DRIVES"), "C=" + dir.path());
}

}  // namespace
