// Host names through the DOS names the program shows: a copy of a long-named
// file keeps its host name, a typed name that is not 8.3 is cut as DOS cuts
// it, and directories without stored attributes show the archive bit clear.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/browser_e2e_support.h"

namespace {

void answer(pty_session& s, const std::string& prompt, const std::string& text) {
    ASSERT_TRUE(s.expect(prompt)) << s.transcript();
    s.send(text + "\r");
}

void quit(pty_session& s) {
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
}

TEST(long_names, c_and_m_keep_the_host_name_and_a_second_copy_replaces_it) {
    const std::string long_name = "my long report.docx";
    // Large enough that the source is still open when the copy is made, and small.
    for (const std::size_t size : {std::size_t{10}, std::size_t{70000}}) {
        SCOPED_TRACE(size);
        temp_dir c;
        c.write(long_name, std::string(size, 'r'));
        c.mkdir("TO_C");
        c.mkdir("TO_M");
        pty_session s(e2e::session_in(c));
        ASSERT_TRUE(s.expect("   1. C:MY")) << s.transcript();
        s.send("C");
        answer(s, "  Copy to (filespec)? ", "TO_C");
        ASSERT_TRUE(s.expect("   1. C:MY")) << s.transcript();
        s.send("T");
        ASSERT_TRUE(s.expect("Tagged files")) << s.transcript();
        s.send("M");  // T went on to entry 2
        answer(s, "  Copy to drive? ", "TO_M");
        ASSERT_TRUE(s.expect("Copying  --> C:MY")) << s.transcript();
        ASSERT_TRUE(s.expect("   2.")) << s.transcript();
        s.send("B");
        ASSERT_TRUE(s.expect("   1. C:MY")) << s.transcript();
        EXPECT_EQ(e2e::names_in(c.path() + "/TO_C"), std::vector<std::string>{long_name});
        EXPECT_EQ(e2e::names_in(c.path() + "/TO_M"), std::vector<std::string>{long_name});

        // Again, after the copy changed: the same file is replaced, no twin is made.
        c.write("TO_C/" + long_name, "old");
        s.send("C");
        answer(s, "  Copy to (filespec)? ", "TO_C");
        ASSERT_TRUE(s.expect("   1. C:MY")) << s.transcript();
        EXPECT_EQ(e2e::names_in(c.path() + "/TO_C"), std::vector<std::string>{long_name});
        EXPECT_EQ(read_file(c.path() + "/TO_C/" + long_name), std::string(size, 'r'));
        quit(s);
    }
}

TEST(long_names, a_typed_name_that_is_not_8_3_is_cut_as_dos_cuts_it) {
    struct typed_case {
        const char* typed;
        const char* created;
        const char* again;  // typed later: reaches the same file
    };
    const typed_case cases[] = {
        {"LONGNAME123.TXT", "LONGNAME.TXT", "LONGNAME.TXT"},
        {"ABC.DEFG", "ABC.DEF", "abc.def"},
        {"TWO.TXT.", "TWO.TXT", "TWO.TXTX"},
        {"lower-case-name.text", "lower-ca.tex", "LOWER-CA.TEX"},
    };
    for (const typed_case& c : cases) {
        SCOPED_TRACE(c.typed);
        temp_dir dir;
        dir.write("A.TXT", "first");
        dir.mkdir("SUB");
        pty_session s(e2e::session_in(dir));
        ASSERT_TRUE(s.expect("   1. C:A       .TXT")) << s.transcript();
        s.send("C");
        answer(s, "  Copy to (filespec)? ", std::string("SUB\\") + c.typed);
        ASSERT_TRUE(s.expect("   1. C:A")) << s.transcript();
        dir.write("A.TXT", "second");
        s.send("C");
        answer(s, "  Copy to (filespec)? ", std::string("SUB\\") + c.again);
        ASSERT_TRUE(s.expect("   1. C:A")) << s.transcript();
        EXPECT_EQ(e2e::names_in(dir.path() + "/SUB"), std::vector<std::string>{c.created});
        EXPECT_EQ(read_file(dir.path() + "/SUB/" + c.created), "second");
        quit(s);
    }
}

TEST(long_names, directories_without_stored_attributes_are_not_archived) {
    temp_dir dir;
    dir.write("FILE.TXT", "x");
    dir.mkdir("SUB");
    pty_session s(e2e::session_in(dir));
    const std::string archived_dot = browser_e2e::highlighted('.', "ambrel");
    // Listed in name order: the file keeps its archive bit (a plain dot), the
    // directory has none (the highlighted dot of an archived entry).
    ASSERT_TRUE(s.expect("C:FILE    .TXT")) << s.transcript();
    s.send(" ");
    ASSERT_TRUE(s.expect("<SUB     " + archived_dot + "   >")) << s.transcript();
    s.send("I");
    ASSERT_TRUE(s.expect("Timestamps are On.")) << s.transcript();
    ASSERT_TRUE(s.expect("        0 A... ")) << s.transcript();
    quit(s);
}

}  // namespace
