// F end to end: finding entries of the table, and listing the matching files
// of a directory tree with the pause, the stop keys and the node limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/commands_e2e_support.h"
#include "support/dialog.h"

using namespace commands_e2e;

namespace {

// The searching line of a tree search for text, as the terminal shows it.
std::string searching(const std::string& text) {
    return on_terminal("\nSearching for \"" + text + "\". Press ^S to pause, ^X to abort.\n");
}

std::string counts(int directories, int files, int found) {
    return on_terminal("\n" + std::to_string(directories) + " directories searched, " +
                       std::to_string(files) + " files searched, " + std::to_string(found) +
                       " files found.\n");
}

// \A.BAK, \B.TXT, \Z.BAK, \DOS\C.BAK, \DOS\SUB\D.BAK and \X\E.BAK.
void make_bak_tree(const temp_dir& dir) {
    dir.write("A.BAK", "a");
    dir.write("B.TXT", "b");
    dir.write("Z.BAK", "z");
    dir.write("DOS/C.BAK", "c");
    dir.write("DOS/SUB/D.BAK", "d");
    dir.write("X/E.BAK", "e");
}

TEST(find_command, names_in_the_table_and_the_next_match) {
    temp_dir dir;
    for (const char* name : {"BAR.TXT", "FOO.C", "FOOBAR.TXT", "FOX.TXT", "ZFOO.TXT"})
        dir.write(name, "x");
    dir.mkdir("FOOD");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1. C:BAR"));
    ASSERT_TRUE(run_dialog(session, {// Enter before any pattern was given finds nothing.
                                     {"F\r", "F  Find what? \r\n\r\n   1. C:BAR"},
                                     // A short name matches every name it begins, whatever the
                                     // extension; Enter goes on, directories included, and
                                     // stops at the last match.
                                     {"Ffoo\r", "foo\r\n\r\n   2. C:FOO     .C  "},
                                     {"F\r", "\r\n   3. C:FOOBAR  .TXT"},
                                     {"F\r", "\r\n   4.  <FOOD"},
                                     {"F\r", "\r\n   4.  <FOOD"},
                                     // No match: the view stays.
                                     {"FQQ\r", "QQ\r\n\r\n   4.  <FOOD"}}));
    quit(session);
}

TEST(find_command, after_going_up_enter_finds_the_directory_just_left) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    dir.write("B.TXT", "b");
    dir.write("SUB/S.TXT", "s");
    dir.write("Z.TXT", "z");
    pty_session session(session_in_sub(dir, "SUB"));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    ASSERT_TRUE(run_dialog(session, {{"L..\r", "\r\n   1. C:A"}, {"F\r", "\r\n   3.  <SUB"}}));
    quit(session);
}

TEST(tree_search, paths_and_counts_of_a_tree) {
    temp_dir dir;
    make_bak_tree(dir);
    pty_session session(session_in_sub(dir, "X"));
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1.  <."));
    ASSERT_TRUE(run_dialog(session, {// Depth first: a directory's matches before anything below it.
                                     {" F\\*.BAK\r", searching("\\*.BAK") +
                                                         on_terminal("Found --> \\A.BAK\n"
                                                                     "Found --> \\Z.BAK\n"
                                                                     "Found --> \\DOS\\C.BAK\n"
                                                                     "Found --> \\DOS\\SUB\\D.BAK\n"
                                                                     "Found --> \\X\\E.BAK\n") +
                                                         counts(3, 6, 5) + "\r\n   2.  <..      "},
                                     // The browser is still where it was.
                                     {"?", "Current directory is C:\\X\r\n"}}));

    // A directory alone, with or without its closing separator, searches for everything.
    ASSERT_TRUE(run_dialog(
        session,
        {{"F\\\r", searching("\\") + on_terminal("Found --> \\A.BAK\n")}, {"", counts(3, 6, 6)}}));
    for (const char* text : {"\\DOS", "\\dos\\"}) {
        const std::string found =
            std::string("Found --> ") + text + (text[4] == '\\' ? "" : "\\") + "C.BAK\n";
        ASSERT_TRUE(run_dialog(
            session, {{std::string("F") + text + "\r", searching(text) + on_terminal(found)},
                      {"", counts(1, 2, 2)}}));
    }
    // A start directory that does not exist lists nothing.
    ASSERT_TRUE(run_dialog(
        session, {{"F\\NOSUCH\\*.BAK\r", searching("\\NOSUCH\\*.BAK") + counts(0, 0, 0)}}));
    quit(session);
}

// ".\" names the directory shown, at a drive's root (which lists no "." entry)
// as in a subdirectory.
TEST(tree_search, dot_backslash_searches_below_the_directory_shown) {
    struct place {
        const char* sub;
        const char* first_line;
        const char* found;
        int directories, files, matches;
    };
    const place places[] = {
        {"", "   1. C:A",
         "Found --> .\\A.BAK\nFound --> .\\Z.BAK\nFound --> .\\DOS\\C.BAK\n"
         "Found --> .\\DOS\\SUB\\D.BAK\nFound --> .\\X\\E.BAK\n",
         3, 6, 5},
        {"X", "   1.  <.", "Found --> .\\E.BAK\n", 0, 1, 1},
    };
    for (const place& at : places) {
        SCOPED_TRACE(at.sub);
        temp_dir dir;
        make_bak_tree(dir);
        pty_session session(session_in_sub(dir, at.sub));
        ASSERT_TRUE(session.expect(std::string("K free.\r\n\r\n") + at.first_line));
        session.send("F.\\*.BAK\r");
        ASSERT_TRUE(session.expect(searching(".\\*.BAK") + on_terminal(at.found) +
                                   counts(at.directories, at.files, at.matches)))
            << session.transcript();
        quit(session);
    }
}

TEST(tree_search, another_drive_is_searched_and_the_browser_stays) {
    temp_dir c, a;
    c.write("C.TXT", "c");
    a.write("X.TXT", "x");
    a.write("Z.DOC", "z");
    a.write("SUB/Y.TXT", "y");
    pty_options options = session_in(c);
    add_drive(options, 'A', a.path());
    pty_session session(options);
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1. C:C"));
    ASSERT_TRUE(run_dialog(
        session,
        {{"FA:\\*.TXT\r", searching("A:\\*.TXT") +
                              on_terminal("Found --> A:\\X.TXT\nFound --> A:\\SUB\\Y.TXT\n") +
                              counts(1, 3, 2) + "\r\n   1. C:C"},
         {"?", "Current directory is C:\\\r\n"},
         // A drive that does not exist is no drive to search.
         {"FQ:\\*.TXT\r", "Q:\\*.TXT\r\n\a  Invalid drive.\r\n\r\n   1. C:C"}}));
    quit(session);
}

TEST(tree_search, paths_longer_than_eighty_characters) {
    temp_dir dir;
    std::string path;
    for (int level = 1; level <= 12; ++level) {
        char name[16];
        std::snprintf(name, sizeof name, "LEVEL%02d", level);
        path += std::string("\\") + name;
    }
    std::string host = path;
    for (char& c : host)
        if (c == '\\') c = '/';
    dir.write(host.substr(1) + "/DEEP.BAK", "deep");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("F\\*.BAK\r");
    ASSERT_TRUE(
        session.expect(on_terminal("Found --> " + path + "\\DEEP.BAK\n") + counts(12, 1, 1)))
        << session.transcript();
    quit(session);
}

TEST(tree_search, an_unreadable_directory_is_passed_over) {
    if (!runs_unprivileged("ambrel")) GTEST_SKIP() << "nobody cannot run the built program here";
    temp_dir dir;
    dir.write("A.BAK", "a");
    dir.write("LOCKED/X.BAK", "x");
    dir.write("OPEN/B.BAK", "b");
    const pty_options options = unprivileged_session_in(dir);
    ASSERT_EQ(::chmod((dir.path() + "/LOCKED").c_str(), 0), 0);
    pty_session session(options);
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("F\\*.BAK\r");
    ASSERT_TRUE(session.expect(on_terminal("Found --> \\A.BAK\nFound --> \\OPEN\\B.BAK\n") +
                               counts(2, 2, 2)))
        << session.transcript();
    quit(session);
}

TEST(tree_search, the_pauses_after_twenty_two_lines_and_the_stop_keys) {
    temp_dir dir;
    for (int i = 1; i <= 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "M%02d.BAK", i);
        dir.write(name, "m");
    }
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1. C:M01"));
    session.send("F\\*.BAK\r");
    ASSERT_TRUE(
        session.expect("Found --> \\M22.BAK\r\nPress any key to continue search, ^X to abort."))
        << session.transcript();
    EXPECT_EQ(session.transcript().find("M23"), std::string::npos);
    EXPECT_EQ(session.settle(200), "");  // waiting for the key
    session.send(" ");
    ASSERT_TRUE(session.expect("\r\nFound --> \\M23.BAK\r\n")) << session.transcript();
    ASSERT_TRUE(session.expect("Found --> \\M30.BAK\r\n" + counts(0, 30, 30) + "\r\n   1. C:M01"))
        << session.transcript();

    // Ctrl-X at the pause ends the search without the counts.
    const std::size_t stopped = session.transcript().size();
    session.send("F\\*.BAK\r");
    ASSERT_TRUE(session.expect("Press any key to continue search, ^X to abort."))
        << session.transcript();
    session.send("\x18");
    ASSERT_TRUE(session.expect("\r\n   1. C:M01")) << session.transcript();
    EXPECT_NE(session.transcript().find("^X to abort.\r\n   1. C:M01", stopped), std::string::npos);
    // An abort key typed during the walk: "--Aborted--" and no counts.
    session.send("F\\*.BAK\rx");
    ASSERT_TRUE(
        session.expect(searching("\\*.BAK") + on_terminal("\n\a--Aborted--\n") + "\r\n   1. C:M01"))
        << session.transcript();
    EXPECT_EQ(session.transcript().find("files found", stopped), std::string::npos);
    quit(session);
}

TEST(tree_search, too_many_directories_end_with_message_19) {
    temp_dir dir;
    for (int i = 1; i <= 600; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "D%03d", i);
        dir.mkdir(name);
    }
    dir.write("D001/F.BAK", "f");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1.  <D001"));
    session.send("F\\*.BAK\r");
    ASSERT_TRUE(session.expect(searching("\\*.BAK") +
                               on_terminal("\a\nSorry - too many directories (> 512)\n") +
                               "\r\n   1.  <D001"))
        << session.transcript();
    EXPECT_EQ(session.transcript().find("files found"), std::string::npos);
    quit(session);
}

// A link back to a directory on the walk's path (the start included) is not
// entered again; a link to elsewhere is searched like a directory.
TEST(tree_search, a_link_back_up_the_tree_is_not_entered_again) {
    temp_dir dir;
    dir.write("A.TXT", "a");
    dir.write("OTHER/C.TXT", "c");
    dir.write("SUB/B.TXT", "b");
    ASSERT_EQ(::symlink("..", (dir.path() + "/SUB/UP").c_str()), 0);
    ASSERT_EQ(::symlink("../OTHER", (dir.path() + "/SUB/ELSE").c_str()), 0);
    ASSERT_EQ(::symlink(".", (dir.path() + "/OTHER/SELF").c_str()), 0);
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("F\\*.TXT\r");
    ASSERT_TRUE(session.expect(searching("\\*.TXT") +
                               on_terminal("Found --> \\A.TXT\n"
                                           "Found --> \\OTHER\\C.TXT\n"
                                           "Found --> \\SUB\\B.TXT\n"
                                           "Found --> \\SUB\\ELSE\\C.TXT\n") +
                               counts(3, 4, 4)))
        << session.transcript();
    // From a start below the root the start is on the path too.
    session.send("F\\SUB\\*.TXT\r");
    ASSERT_TRUE(session.expect(searching("\\SUB\\*.TXT") +
                               on_terminal("Found --> \\SUB\\B.TXT\n"
                                           "Found --> \\SUB\\ELSE\\C.TXT\n"
                                           "Found --> \\SUB\\UP\\A.TXT\n"
                                           "Found --> \\SUB\\UP\\OTHER\\C.TXT\n") +
                               counts(3, 4, 4)))
        << session.transcript();
    quit(session);
}

// A chain of directories of one name below root, made and taken down by
// descriptors: no path of its bottom fits the host.
class deep_chain {
   public:
    deep_chain(const std::string& root, const std::string& name, int levels)
        : name_(name), fds_{::open(root.c_str(), O_RDONLY | O_DIRECTORY)} {
        for (int level = 0; level < levels && fds_.back() >= 0; ++level) {
            ::mkdirat(fds_.back(), name.c_str(), 0755);
            fds_.push_back(::openat(fds_.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
        }
    }
    ~deep_chain() {
        ::unlinkat(fds_.back(), BOTTOM_FILE, 0);
        for (std::size_t level = fds_.size() - 1; level > 0; --level) {
            ::close(fds_[level]);
            ::unlinkat(fds_[level - 1], name_.c_str(), AT_REMOVEDIR);
        }
        ::close(fds_[0]);
    }
    deep_chain(const deep_chain&) = delete;
    deep_chain& operator=(const deep_chain&) = delete;
    // Puts BOTTOM_FILE into the deepest directory; false when the chain is not whole.
    bool put_bottom_file(int levels) const {
        if (static_cast<int>(fds_.size()) != levels + 1 || fds_.back() < 0) return false;
        const int file = ::openat(fds_.back(), BOTTOM_FILE, O_WRONLY | O_CREAT, 0644);
        if (file < 0) return false;
        ::close(file);
        return true;
    }
    static constexpr const char* BOTTOM_FILE = "DEEP.TXT";

   private:
    std::string name_;
    std::vector<int> fds_;
};

// A chain deeper than the host's path limit (300 names of 25 characters): the
// directory the walk cannot reach is named in one line and not counted.
TEST(tree_search, directories_beyond_the_host_path_limit_are_named) {
    temp_dir dir;
    constexpr int LEVELS = 300;
    const deep_chain chain(dir.path(), std::string(25, 'n'), LEVELS);
    ASSERT_TRUE(chain.put_bottom_file(LEVELS));
    dir.write("TOP.TXT", "t");
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("F\\*.TXT\r");
    ASSERT_TRUE(session.expect(searching("\\*.TXT") + on_terminal("Found --> \\TOP.TXT\n")))
        << session.transcript();
    ASSERT_TRUE(session.expect(" directories searched, ", 20000)) << session.transcript();
    const std::string& shown = session.transcript();
    const std::size_t note = shown.find("Not searched (its path is too long for the host): \\");
    ASSERT_NE(note, std::string::npos) << shown.substr(shown.size() > 400 ? shown.size() - 400 : 0);
    EXPECT_EQ(shown.find("Not searched (", note + 1), std::string::npos);
    // It is the first directory below the last one searched.
    const std::string line = shown.substr(note, shown.find('\r', note) - note);
    std::size_t separators = 0;
    for (char c : line) separators += c == '\\' ? 1 : 0;
    const std::size_t counted = shown.rfind("\r\n", shown.find(" directories searched, "));
    EXPECT_EQ(std::stoul(shown.substr(counted + 2)), separators - 2) << line;
    quit(session);
}

}  // namespace
