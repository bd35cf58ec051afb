// Child programs (4B00h, 4Dh) with the shell escape's path search, and the
// printer (05h) into a file or a command.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "dos/dos.h"
#include "dos/layer.h"
#include "dos/printer.h"
#include "support/pty_session.h"
#include "support/redirected_fd.h"

namespace {

// Sets environment variables (nullptr: unset) and the working directory for
// one test, and puts the old ones back afterwards.
class test_environment {
   public:
    test_environment() {
        char dir[4096];
        if (getcwd(dir, sizeof dir) != nullptr) cwd_ = dir;
    }
    ~test_environment() {
        for (const auto& [name, value] : saved_) {
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
        init_printer();
    }
    test_environment(const test_environment&) = delete;
    test_environment& operator=(const test_environment&) = delete;

    void set(const std::string& name, const char* value) {
        if (saved_.find(name) == saved_.end()) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = {old != nullptr, old != nullptr ? old : ""};
        }
        if (value != nullptr)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }
    void set(const std::string& name, const std::string& value) { set(name, value.c_str()); }
    void change_dir(const std::string& dir) { ASSERT_EQ(chdir(dir.c_str()), 0); }

   private:
    std::map<std::string, std::pair<bool, std::string>> saved_;
    std::string cwd_;
};

// A program for the path search: a shell script that appends its own name to
// the marker file and exits with the given status.
std::string make_program(const temp_dir& dir, const std::string& relative,
                         const std::string& marker, int status = 0,
                         bool with_interpreter_line = true) {
    const std::string body = std::string(with_interpreter_line ? "#!/bin/sh\n" : "") + "echo " +
                             relative + " >> '" + marker + "'\nexit " + std::to_string(status) +
                             "\n";
    const std::string path = dir.write(relative, body);
    chmod(path.c_str(), 0755);
    return path;
}

// Standard input from /dev/null, so that a shell started by a test reads no keys.
class quiet_input {
   public:
    quiet_input() : null_(open("/dev/null", O_RDONLY)), stdin_(0, null_) {
        if (null_ >= 0) close(null_);
    }

   private:
    int null_;  // closed once stdin_ holds it
    redirected_fd stdin_;
};

class exec_test : public ::testing::Test {
   protected:
    temp_dir dir;
    test_environment env;
    quiet_input input;
    std::string marker;

    void SetUp() override {
        marker = dir.path() + "/ran";
        dir.mkdir("first");
        dir.mkdir("second");
        dir.mkdir("work");
        env.set("PATH", dir.path() + "/first:" + dir.path() + "/second:/usr/bin:/bin");
        env.set("SHELL", nullptr);
        env.change_dir(dir.path() + "/work");
    }
    std::string ran() { return read_file(marker); }
};

TEST_F(exec_test, path_search_tries_com_exe_and_the_bare_name_in_each_directory) {
    make_program(dir, "second/prog.com", marker);
    make_program(dir, "first/prog.exe", marker);
    make_program(dir, "first/prog", marker);
    make_program(dir, "second/tool", marker, 7);
    make_program(dir, "first/x.exe", marker);
    make_program(dir, "first/x.exe.com", marker);

    struct search_case {
        const char* program;
        int result;
        const char* ran;  // what the marker shows afterwards
    };
    const search_case cases[] = {
        {"prog", 0, "first/prog.exe\n"},  // .exe in the first directory before .com in the second
        {"tool", 0, "second/tool\n"},     // a host program as it is
        {"x.exe", 0, "first/x.exe\n"},    // a name with an extension is tried only as it is
        {"missing", -1, ""},
        {"command", 0, ""},  // no shell of that name, no SHELL: /bin/sh reads the empty input
    };
    for (const search_case& c : cases) {
        unlink(marker.c_str());
        EXPECT_EQ(dos_exec(c.program), c.result) << c.program;
        EXPECT_EQ(ran(), c.ran) << c.program;
    }
    unlink(marker.c_str());
    EXPECT_EQ(dos_exec("tool"), 0);
    EXPECT_EQ(dos_child_exit_code(), 7);
}

TEST_F(exec_test, com_is_found_through_path_before_exe_and_the_bare_name) {
    make_program(dir, "second/command.com", marker, 3);
    make_program(dir, "second/command.exe", marker);
    make_program(dir, "second/command", marker);
    env.set("SHELL", make_program(dir, "my-shell", marker));
    EXPECT_EQ(dos_exec("command"), 0);
    EXPECT_EQ(ran(), "second/command.com\n");
    EXPECT_EQ(dos_child_exit_code(), 3);
}

TEST_F(exec_test, default_shell_name_falls_back_to_the_host_shell_but_other_names_fail) {
    env.set("SHELL", make_program(dir, "my-shell", marker, 5));
    // Lying in the working directory is not being on PATH: it is not run.
    make_program(dir, "work/command", marker);
    make_program(dir, "work/command.com", marker);
    EXPECT_EQ(dos_exec("command"), 0);
    EXPECT_EQ(ran(), "my-shell\n");
    EXPECT_EQ(dos_child_exit_code(), 5);
    unlink(marker.c_str());
    EXPECT_EQ(dos_exec("COMMAND"), 0);
    EXPECT_EQ(ran(), "my-shell\n");
    unlink(marker.c_str());
    // A COMSPEC naming a program that is not there still fails.
    EXPECT_EQ(dos_exec("nosuch"), -1);
    EXPECT_EQ(dos_exec("c:\\dos\\command.com"), -1);
    EXPECT_EQ(ran(), "");
    // A SHELL that is gone leaves /bin/sh.
    env.set("SHELL", dir.path() + "/gone");
    EXPECT_EQ(dos_exec("command"), 0);
}

// A relative PATH entry names a directory under the working directory, which
// is the browsed one: no spelling of it is searched, whatever its form.
TEST_F(exec_test, relative_path_entries_are_never_searched) {
    make_program(dir, "work/command", marker);
    make_program(dir, "work/sub/tool", marker);
    make_program(dir, "second/tool", marker);
    const struct {
        const char* relative;  // put before the absolute directories
        const char* program;
        int result;
        const char* ran;
    } cases[] = {
        {".", "command", 0, ""},  // the host shell (/bin/sh) reads the empty input
        {"./", "command", 0, ""},
        {"", "command", 0, ""},
        {"sub", "tool", 0, "second/tool\n"},
        {"./sub", "tool", 0, "second/tool\n"},
        {"../work/sub", "tool", 0, "second/tool\n"},
    };
    for (const auto& c : cases) {
        env.set("PATH", std::string(c.relative) + ":/usr/bin:/bin:" + dir.path() + "/second");
        unlink(marker.c_str());
        EXPECT_EQ(dos_exec(c.program), c.result) << c.relative;
        EXPECT_EQ(ran(), c.ran) << c.relative;
    }
}

TEST_F(exec_test, paths_run_as_named_in_the_working_directory) {
    const std::string program = make_program(dir, "tools/run", marker);
    EXPECT_EQ(dos_exec(program.c_str()), 0);  // a host path, extension not needed
    EXPECT_EQ(ran(), "tools/run\n");
    unlink(marker.c_str());
    // A script without "#!" runs under the shell.
    make_program(dir, "tools/bare.com", marker, 0, false);
    EXPECT_EQ(dos_exec((dir.path() + "/tools/bare").c_str()), 0);
    EXPECT_EQ(ran(), "tools/bare.com\n");
    // A plain file that is not executable is no program.
    dir.write("tools/data.com", "#!/bin/sh\n");
    EXPECT_EQ(dos_exec((dir.path() + "/tools/data").c_str()), -1);
    // The child starts in the host working directory.
    const std::string where = dir.path() + "/where";
    const std::string pwd = dir.write("tools/pwd", "#!/bin/sh\npwd -P > '" + where + "'\n");
    chmod(pwd.c_str(), 0755);
    EXPECT_EQ(dos_exec(pwd.c_str()), 0);
    char real[4096];
    ASSERT_NE(realpath((dir.path() + "/work").c_str(), real), nullptr);
    EXPECT_EQ(read_file(where), std::string(real) + "\n");
}

TEST_F(exec_test, dos_paths_go_through_the_drive_map) {
    make_program(dir, "tools/prog.com", marker, 2);
    env.set("AMBL_DRIVES", "C=" + dir.path());
    init_drives();
    EXPECT_EQ(dos_exec("C:\\TOOLS\\PROG"), 0);
    EXPECT_EQ(ran(), "tools/prog.com\n");
    EXPECT_EQ(dos_child_exit_code(), 2);
    EXPECT_EQ(dos_exec("C:\\TOOLS\\NONE"), -1);
    EXPECT_EQ(dos_exec("Q:\\TOOLS\\PROG"), -1);  // drive not mapped
    env.set("AMBL_DRIVES", nullptr);
    init_drives();
}

TEST_F(exec_test, a_child_inherits_none_of_our_files) {
    // Open what the program can hold open while it runs a child: a file, a
    // print job's file and a printer command's pipe.
    env.set("AMBL_DRIVES", "C=" + dir.path());
    init_drives();
    dir.write("work/OPEN.TXT", "held open");
    const int handle = dos_open("C:\\WORK\\OPEN.TXT", 0);
    ASSERT_GE(handle, 0);
    const int created = dos_create("C:\\WORK\\MADE.TXT", 0);
    ASSERT_GE(created, 0);
    const std::string fds = dir.path() + "/fds";
    const std::string lister =
        dir.write("tools/fds",
                  "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > '" + fds + "'\n");
    chmod(lister.c_str(), 0755);
    env.set("AMBL_PRINTER", dir.path() + "/printer.out");
    init_printer();
    dos_printer_char('x');
    EXPECT_EQ(dos_exec(lister.c_str()), 0);
    const std::string open_files = read_file(fds);
    EXPECT_NE(open_files, "");
    EXPECT_EQ(open_files.find("OPEN.TXT"), std::string::npos) << open_files;
    EXPECT_EQ(open_files.find("MADE.TXT"), std::string::npos) << open_files;
    EXPECT_EQ(open_files.find("printer.out"), std::string::npos) << open_files;
    EXPECT_EQ(dos_close(handle), 0);
    EXPECT_EQ(dos_close(created), 0);
    env.set("AMBL_DRIVES", nullptr);
    init_drives();
}

// ---- Printer ------------------------------------------------------------------------

bool dir_has_entries(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return false;
    int count = 0;
    while (readdir(d) != nullptr) ++count;
    ::closedir(d);
    return count > 2;
}

void print(const std::string& text) {
    for (char c : text) dos_printer_char(c);
}

// A job's end does not wait for its command: the test waits for every child
// before it reads what the commands wrote.
void wait_for_print_commands() {
    while (::wait(nullptr) > 0 || errno == EINTR) {
    }
}

class printer_test : public ::testing::Test {
   protected:
    temp_dir dir;
    test_environment env;
};

TEST_F(printer_test, file_printer_appends_each_job_unchanged) {
    const std::string out = dir.path() + "/printer.out";
    dir.write("printer.out", "old\n");
    env.set("AMBL_PRINTER", out);
    init_printer();
    const std::string job(std::string("\x1b"
                                      "E bold\r\n\x0c",
                                      10) +
                          std::string(1, '\0') + "\xff");
    print(job);
    end_print_job();
    EXPECT_EQ(read_file(out), "old\n" + job);
    print("second");
    end_print_job();
    end_print_job();  // no job: nothing happens
    EXPECT_EQ(read_file(out), "old\n" + job + "second");
}

TEST_F(printer_test, relative_file_is_taken_from_the_start_directory) {
    dir.mkdir("start");
    dir.mkdir("elsewhere");
    env.change_dir(dir.path() + "/start");
    env.set("AMBL_PRINTER", "list.txt");
    init_printer();
    env.change_dir(dir.path() + "/elsewhere");
    print("abc");
    end_print_job();
    EXPECT_EQ(read_file(dir.path() + "/start/list.txt"), "abc");
}

TEST_F(printer_test, command_printer_gets_everything) {
    const std::string out = dir.path() + "/piped.out";
    env.set("AMBL_PRINTER", "|cat > '" + out + "'");
    init_printer();
    std::string job;
    for (int i = 0; i < 100000; ++i) job += static_cast<char>('a' + i % 26);
    print(job);
    end_print_job();
    wait_for_print_commands();
    EXPECT_EQ(read_file(out), job);
}

// Neither a FIFO that nothing reads nor a command that does not exit holds the
// program up: no key could end the wait.
TEST_F(printer_test, a_printer_that_cannot_take_the_job_never_hangs) {
    const std::string fifo = dir.path() + "/printer.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    env.set("AMBL_PRINTER", fifo);
    init_printer();
    print("to nobody");
    end_print_job();

    // The command takes the job, then waits for a line on the FIFO.
    const std::string out = dir.path() + "/held.out";
    env.set("AMBL_PRINTER", "|cat > '" + out + "'; read line < '" + fifo + "'");
    init_printer();
    print("held");
    end_print_job();
    const int release = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(release, 0);
    EXPECT_EQ(::write(release, "go\n", 3), 3);
    ::close(release);
    wait_for_print_commands();
    EXPECT_EQ(read_file(out), "held");
}

// A print paused with Ctrl-S (a read without echo) stays one job; the next
// command key (a read with echo) ends it.
TEST_F(printer_test, a_paused_print_stays_one_job_until_the_next_command_key) {
    const std::string jobs = dir.path() + "/jobs.log";
    const std::string out = dir.path() + "/printed.out";
    env.set("AMBL_PRINTER", "|echo job >> '" + jobs + "'; cat >> '" + out + "'");
    init_printer();
    piped_stdin keys(" X");
    dos_init();
    print("first half ");
    EXPECT_EQ(dos_read_key(), ' ');  // the key that ends the pause
    print("second half");
    EXPECT_EQ(dos_read_key_echo(), 'X');
    wait_for_print_commands();
    EXPECT_EQ(read_file(out), "first half second half");
    EXPECT_EQ(read_file(jobs), "job\n");
}

TEST_F(printer_test, a_command_that_ends_early_does_not_end_the_program) {
    env.set("AMBL_PRINTER", "|true");
    init_printer();
    print(std::string(300000, 'x'));
    end_print_job();
    env.set("AMBL_PRINTER", "|exit 3");
    init_printer();
    print("y");
    end_print_job();
    // The jobs after the lost ones come out whole.
    const std::string out = dir.path() + "/later.out";
    std::string job;
    for (int i = 0; i < 20000; ++i) job += static_cast<char>('a' + i % 26);
    env.set("AMBL_PRINTER", "|cat >> '" + out + "'");
    init_printer();
    print(job);
    end_print_job();
    print("and the next");
    end_print_job();
    wait_for_print_commands();
    EXPECT_EQ(read_file(out), job + "and the next");
}

TEST_F(printer_test, default_is_lpr_when_on_path_else_a_file_in_the_state_directory) {
    dir.mkdir("bin");
    dir.mkdir("start");
    env.set("AMBL_PRINTER", nullptr);
    env.set("PATH", dir.path() + "/bin");
    env.set("HOME", dir.path() + "/home");
    env.change_dir(dir.path() + "/start");
    // $XDG_STATE_HOME when absolute, else ~/.local/state; the directories are
    // made with the first job, never in the start-up directory.
    const struct {
        const char* state_home;  // nullptr: unset
        std::string file;
    } cases[] = {
        {nullptr, dir.path() + "/home/.local/state/ambl/printer.txt"},
        {"relative/state", dir.path() + "/home/.local/state/ambl/printer.txt"},
        {"", dir.path() + "/home/.local/state/ambl/printer.txt"},
    };
    for (const auto& c : cases) {
        env.set("XDG_STATE_HOME", c.state_home);
        init_printer();
        EXPECT_EQ(std::string(printer_target()), c.file);
    }
    const std::string state = dir.path() + "/state";
    env.set("XDG_STATE_HOME", state);
    init_printer();
    EXPECT_EQ(std::string(printer_target()), state + "/ambl/printer.txt");
    const int screen_file =
        ::open((dir.path() + "/screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(screen_file, 0);
    {
        redirected_fd screen(1, screen_file);
        print("to file");
        end_print_job();
        print(" again");
        end_print_job();
    }
    ::close(screen_file);
    EXPECT_EQ(read_file(state + "/ambl/printer.txt"), "to file again");
    // The first job names the place in one line; the next says nothing.
    EXPECT_EQ(read_file(dir.path() + "/screen"), "Printing to " + state + "/ambl/printer.txt\n");
    struct stat info {};
    ASSERT_EQ(stat((state + "/ambl").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(dir_has_entries(dir.path() + "/start"));

    const std::string lpr =
        dir.write("bin/lpr", "#!/bin/sh\n/bin/cat > '" + dir.path() + "/lpr.out'\n");
    chmod(lpr.c_str(), 0755);
    init_printer();
    EXPECT_EQ(std::string(printer_target()), "|lpr");
    print("to lpr");
    end_print_job();
    wait_for_print_commands();
    EXPECT_EQ(read_file(dir.path() + "/lpr.out"), "to lpr");
}

}  // namespace
