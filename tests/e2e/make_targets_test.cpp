// The README's make targets around the build: `make run` starts the program
// without the build's chatter in front of it, and `make uninstall` removes
// without building. The Makefile runs in a scratch tree against a stand-in
// cmake that logs its calls, so nothing is built and no build tree is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/pty_session.h"
#include "support/run_command.h"

namespace {

// A cmake that prints what make's sub-makes print, logs its arguments, and
// for --build leaves an ambrel that says how it was started. STUB_FAIL makes
// the build fail.
constexpr char STUB_CMAKE[] = R"(#!/bin/sh
echo "$*" >>"$STUB_LOG"
case "$1" in
--build)
  echo "gmake[1]: Entering directory '$PWD/$2'"
  echo "[100%] Built target ambrel"
  [ -z "$STUB_FAIL" ] || { echo "error: the build broke" >&2; exit 1; }
  printf '#!/bin/sh\necho "started with [$*]"\n' >"$2/ambrel"
  chmod +x "$2/ambrel"
  echo "gmake[1]: Leaving directory '$PWD/$2'" ;;
-S) mkdir -p "$4" ;;
esac
)";

class make_targets : public ::testing::Test {
   protected:
    temp_dir tree;
    temp_dir stub;

    void SetUp() override {
        tree.write("Makefile", read_file(std::string(AMBL_SOURCE_DIR) + "/Makefile"));
        const std::string script = tree.write(
            "tools/uninstall.sh", read_file(std::string(AMBL_SOURCE_DIR) + "/tools/uninstall.sh"));
        ::chmod(script.c_str(), 0755);
        ::chmod(stub.write("cmake", STUB_CMAKE).c_str(), 0755);
    }

    command_result make(const std::vector<std::string>& arguments, bool fail = false) const {
        command_options options;
        options.cwd = tree.path();
        options.env["PATH"] = stub.path() + ":/usr/bin:/bin";
        options.env["STUB_LOG"] = log_path();
        options.env["STUB_FAIL"] = fail ? "1" : "";
        // As typed at a shell, not as a step of the make that runs the tests.
        options.env["MAKEFLAGS"] = "";
        options.env["MAKELEVEL"] = "0";
        std::vector<std::string> argv = {"make"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run_command(argv, options);
    }

    std::string log_path() const { return stub.path() + "/calls.log"; }
};

TEST_F(make_targets, run_starts_the_program_with_nothing_printed_before_it) {
    if (!have_program("make")) GTEST_SKIP() << "make is not installed";
    command_result result = make({"run"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "started with []\n");
    EXPECT_EQ(result.err, "");
    result = make({"run", "ARGS=*.TXT"});
    EXPECT_EQ(result.out, "started with [*.TXT]\n");
    // A build that fails shows everything it said, and the program does not start.
    result = make({"run"}, true);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.out.find("error: the build broke"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("started with"), std::string::npos) << result.out;
}

TEST_F(make_targets, uninstall_builds_nothing) {
    if (!have_program("make")) GTEST_SKIP() << "make is not installed";
    temp_dir destdir;
    // No built tree: nothing can say what was installed, and nothing is built.
    command_result result = make({"uninstall", "DESTDIR=" + destdir.path()});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("holds no built programs"), std::string::npos) << result.err;
    EXPECT_EQ(read_file(log_path()), "");
    // A built tree: its staged install lists the files, and that is all cmake is asked.
    tree.write("build/release/cmake_install.cmake", "");
    tree.write("build/release/ambrel", "");
    result = make({"uninstall", "DESTDIR=" + destdir.path()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(log_path()), "--install build/release --prefix /usr/local\n");
}

}  // namespace
