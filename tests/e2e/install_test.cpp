// The install step of `make install` (cmake --install of a build tree, under a
// DESTDIR) and the uninstall that undoes it: what goes where, that the
// installed programs run from there, and that nothing is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/e2e_support.h"
#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;

// Every file below root, as paths relative to it.
std::set<std::string> files_below(const std::string& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            files.insert(entry.path().lexically_relative(root).string());  // links as they are
    return files;
}

command_result install_into(const std::string& destdir, const std::string& prefix) {
    command_options options;
    options.env["DESTDIR"] = destdir;
    return run_command({"cmake", "--install", AMBL_BINARY_DIR, "--prefix", prefix, "--strip"},
                       options);
}

command_result uninstall_from(const std::string& destdir, const std::string& prefix) {
    return run_command(
        {std::string(AMBL_SOURCE_DIR) + "/tools/uninstall.sh", AMBL_BINARY_DIR, prefix, destdir});
}

TEST(install, programs_and_pages_under_the_prefix) {
    const std::set<std::string> expected = {
        "opt/ambl/bin/ambl",
        "opt/ambl/bin/ambpatch",
        "opt/ambl/bin/ambrel",
        "opt/ambl/share/man/man1/ambl.1",
        "opt/ambl/share/man/man1/ambpatch.1",
        "opt/ambl/share/man/man1/ambrel.1",
        "opt/ambl/share/doc/ambl/README.md",
    };
    temp_dir destdir;
    command_result installed = install_into(destdir.path(), "/opt/ambl");
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    EXPECT_EQ(files_below(destdir.path()), expected);
    for (const auto& file : expected) {
        struct stat info {};
        ASSERT_EQ(::stat((destdir.path() + "/" + file).c_str(), &info), 0) << file;
        const bool program = file.find("/bin/") != std::string::npos;
        EXPECT_EQ(info.st_mode & 0777, program ? 0755u : 0644u) << file;
    }
    if (have_program("groff")) {
        // ambrel's page reaches ambl's from the installed tree, as man finds it.
        command_options in_man;
        in_man.cwd = destdir.path() + "/opt/ambl/share/man";
        command_result page =
            run_command({"groff", "-ww", "-b", "-z", "-man", "-Tutf8", "man1/ambrel.1"}, in_man);
        EXPECT_EQ(page.status, 0);
        EXPECT_EQ(page.err, "");
    }
}

TEST(install, installed_programs_run_from_anywhere) {
    temp_dir destdir;
    ASSERT_EQ(install_into(destdir.path(), "/usr").status, 0);
    const std::string bin = destdir.path() + "/usr/bin/";
    temp_dir elsewhere;
    elsewhere.write("A.TXT", "a");
    command_options there;
    there.cwd = elsewhere.path();
    for (const std::string program : {"ambl", "ambrel"}) {
        command_result version = run_command({bin + program, "--version"}, there);
        EXPECT_EQ(version.status, 0) << program;
        EXPECT_EQ(version.out, program + " 3 Version 1.019  04/21/87\n");

        pty_options options = e2e::session_in(elsewhere, bin + program);
        pty_session session(options);
        EXPECT_TRUE(session.expect("A       .TXT")) << session.transcript();
        session.send("X");
        EXPECT_EQ(session.wait_exit(), 0) << program;
    }
    // Stripping keeps the options area and the profile that ambpatch patches.
    command_result fields = run_command({bin + "ambpatch", bin + "ambrel", "view_lines=50"}, there);
    EXPECT_EQ(fields.status, 0) << fields.err;
    fields = run_command({bin + "ambpatch", bin + "ambrel"}, there);
    EXPECT_NE(fields.out.find("\nview_lines=50\n"), std::string::npos) << fields.out;
}

TEST(install, uninstall_removes_what_install_put_and_nothing_else) {
    temp_dir destdir;
    ASSERT_EQ(install_into(destdir.path(), "/usr/local").status, 0);
    const std::string other = destdir.write("usr/local/bin/other-tool", "keep me");
    command_result removed = uninstall_from(destdir.path(), "/usr/local");
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(files_below(destdir.path()), std::set<std::string>{"usr/local/bin/other-tool"});
    EXPECT_EQ(read_file(other), "keep me");
    // A second uninstall finds nothing to do and is no failure.
    removed = uninstall_from(destdir.path(), "/usr/local");
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "");
}

}  // namespace
