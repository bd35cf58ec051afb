// Long input: answers at and over the buffer sizes (80 for directories and
// masks, 128 for typed lines, 13 for names) to every command that takes a
// path or a name. None overflows (the test build runs under ASan and UBSan),
// the browser goes on, and a path that is too long does what its text says or
// nothing: a name is cut as DOS cuts a typed name, never a path into another file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "arc_encoder.h"
#include "support/e2e_support.h"

namespace {

using e2e::type;

std::vector<std::string> tree_of(const std::string& root) {
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        paths.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A path of exactly length characters on drive that names the directory T
// (or TT, to make the length come out), through detours that climb back.
std::string long_path(const std::string& drive, std::size_t length) {
    std::string path = drive + "\\";
    const std::string detour = "SUB\\..\\";
    while (path.size() + detour.size() + 2 <= length) path += detour;
    while (path.size() + 2 + 2 <= length) path += ".\\";
    path += path.size() + 2 == length ? "TT" : "T";
    return path;
}

TEST(long_input, at_and_over_every_buffer_size) {
    struct long_case {
        std::string what;
        std::string keys;      // typed at the entry A.TXT; a 127-character line ends by itself
        std::string expect_c;  // a path that must exist on C: afterwards, or ""
        std::string expect_d;  // the same on D:
    };
    std::vector<long_case> cases;
    for (std::size_t length : {79u, 80u, 81u, 126u, 127u}) {
        const std::string d_path = long_path("D:", length);
        const std::string target = d_path.ends_with("\\TT") ? "TT" : "T";
        const std::string n = std::to_string(length);
        cases.push_back({"C to a path of " + n, "C" + d_path + "\r", "", target + "/A.TXT"});
        cases.push_back({"M to a path of " + n, "TM" + d_path + "\r", "", target + "/A.TXT"});
        cases.push_back(
            {"squeeze to a path of " + n, "TQS" + d_path + "\r", "", target + "/A.TXT"});
        cases.push_back({"L to a path of " + n, "L" + long_path("C:", length) + "\r", "", ""});
        cases.push_back({"F of a path of " + n, "F" + long_path("C:", length) + "\\*.*\r", "", ""});
    }
    for (std::size_t length : {13u, 14u, 80u, 127u}) {
        const std::string n = std::to_string(length);
        const std::string name(length, 'B');
        cases.push_back({"C to a name of " + n, "CD:\\" + name + "\r", "", "BBBBBBBB"});
        cases.push_back({"R to a name of " + n, "R" + name + "\r", "BBBBBBBB", ""});
        cases.push_back({"new directory of " + n, "." + name + "\r", "BBBBBBBB", ""});
        cases.push_back({"W of " + n, "W" + name + "\r", "", ""});
        cases.push_back({"F of " + n, "F" + name + "\r", "", ""});
        cases.push_back({"J of " + n, "J" + std::string(length, '9') + "\r", "", ""});
        cases.push_back({"Y of " + n, "TY" + std::string(length, 'R') + "\r", "", ""});
        cases.push_back({"S of " + n, "S" + name + "\r", "", ""});
    }
    for (const long_case& lc : cases) {
        SCOPED_TRACE(lc.what);
        temp_dir c;
        temp_dir d;
        c.write("A.TXT", "a");
        c.mkdir("SUB");
        c.mkdir("T");
        c.mkdir("TT");
        d.mkdir("SUB");
        d.mkdir("T");
        d.mkdir("TT");
        pty_options o = e2e::session_in(c);
        e2e::add_drive(o, 'D', d.path());
        o.args = {"A.TXT"};
        pty_session s(o);
        ASSERT_TRUE(s.expect("   1. C:A       .TXT")) << s.transcript();
        type(s, lc.keys);
        s.send("\x1b");  // whatever still asks is cancelled
        s.expect("\x01never shown", 150);
        s.send("?");
        ASSERT_TRUE(s.expect("used for memory buffer.")) << s.transcript();
        s.send("X");
        EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
        EXPECT_EQ(s.transcript().find("Sanitizer"), std::string::npos) << s.transcript();
        std::vector<std::string> on_c = {"SUB", "T", "TT"};
        on_c.push_back(lc.expect_c.empty() ? "A.TXT" : lc.expect_c);
        if (lc.what.rfind("new directory", 0) == 0) on_c.push_back("A.TXT");
        std::sort(on_c.begin(), on_c.end());
        EXPECT_EQ(tree_of(c.path()), on_c);
        std::vector<std::string> on_d = {"SUB", "T", "TT"};
        if (!lc.expect_d.empty()) on_d.push_back(lc.expect_d);
        std::sort(on_d.begin(), on_d.end());
        EXPECT_EQ(tree_of(d.path()), on_d) << s.transcript();
    }
}

}  // namespace
