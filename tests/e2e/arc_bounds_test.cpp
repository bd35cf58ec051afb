// Archive members through the program end at their end or after either size
// in their header: the squeezed members arc 5.21 writes, whose bit streams
// stop short of their end symbol, are copied out with M and shown with V
// exactly, from the committed arc_made.arc and, where arc and nomarch are
// installed, from an archive arc makes now, beside what nomarch extracts.
#include <gtest/gtest.h>
#include <strings.h>

#include <map>
#include <string>
#include <vector>

#include "arc/arc.h"
#include "fixtures/sq/arc_made_inputs.h"
#include "support/e2e_support.h"
#include "support/run_command.h"

namespace {

using bytes = std::vector<std::uint8_t>;

const std::string FIXTURES = std::string(AMBL_SOURCE_DIR) + "/tests/fixtures/sq/";
constexpr char INSTRUCTIONS[] =
    "Press ^S to pause, ^X to abort, L for line, any key to go to next screen\r\n";

std::string as_text(const bytes& b) {
    return std::string(b.begin(), b.end());
}

// The file of dir named name in any case (members may be written under
// their stored lower-case names), or "" when there is none.
std::string file_named(const std::string& dir, const std::string& name) {
    for (const std::string& found : e2e::names_in(dir))
        if (::strcasecmp(found.c_str(), name.c_str()) == 0) return dir + "/" + found;
    return "";
}

// The zoomed entry line of member number (from 1).
std::string member_line(const std::string& archive, int number) {
    char line[64];
    std::snprintf(line, sizeof line, "%s:%4d. C:", archive.c_str(), number);
    return line;
}

class arc_bounds : public e2e::two_drives {
   protected:
    // Z on the archive (the only entry), every member tagged and copied out
    // with M into D:\OUT, and the text the session showed meanwhile.
    std::string extract_all(pty_session& s, const std::string& archive) {
        d.mkdir("OUT");
        const std::size_t before = s.transcript().size();
        s.send("Z");
        EXPECT_TRUE(s.expect(member_line(archive, 1))) << s.transcript();
        s.send("W*.*\r");
        EXPECT_TRUE(s.expect(member_line(archive, 1))) << s.transcript();
        s.send("M");
        EXPECT_TRUE(s.expect("  Copy to drive? "));
        s.send("D:\\OUT\r");
        EXPECT_TRUE(s.expect(member_line(archive, 1), 20000)) << s.transcript();
        return s.transcript().substr(before);
    }

    // V of member number, whose whole text must be shown and nothing after it.
    void expect_view(pty_session& s, const std::string& archive, int number,
                     const std::string& text) {
        s.send("J" + std::to_string(number) + "\r");
        ASSERT_TRUE(s.expect(member_line(archive, number))) << s.transcript();
        s.send("V");
        ASSERT_TRUE(s.expect(std::string(INSTRUCTIONS) + e2e::on_terminal(text) + "\r\n" +
                             member_line(archive, number)))
            << s.transcript();
    }
};

TEST_F(arc_bounds, every_member_of_the_committed_arc_archive_comes_out_exactly) {
    c.write("ARC_MADE.ARC", read_file(FIXTURES + "arc_made.arc"));
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:ARC_MADE.ARC"));
    const std::string shown = extract_all(s, "ARC_MADE.ARC");
    EXPECT_EQ(shown.find("CRC failed"), std::string::npos) << shown;
    const std::vector<arc_made::input> inputs = arc_made::inputs();
    // SK00.BIN (member 1) is letters alone, which the viewer shows as they are.
    expect_view(s, "ARC_MADE.ARC", 1, as_text(inputs[0].data));
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
    ASSERT_EQ(e2e::names_in(d.path() + "/OUT").size(), inputs.size());
    for (const arc_made::input& f : inputs) {
        const std::string path = file_named(d.path() + "/OUT", f.name);
        ASSERT_FALSE(path.empty()) << f.name;
        EXPECT_TRUE(read_file(path) == as_text(f.data)) << f.name;
    }
}

// Files arc squeezes (letters and skewed text, some with 90h bytes) and one
// it crunches, put into an archive by arc a now.
TEST_F(arc_bounds, an_archive_arc_makes_now_comes_out_as_nomarch_extracts_it) {
    if (!have_program("arc") || !have_program("nomarch"))
        GTEST_SKIP() << "arc or nomarch is not installed: the live archive is not checked";
    std::map<std::string, bytes> files;
    std::string note;
    for (unsigned line = 0; line < 15; ++line)
        note += as_text(arc_made::drawn_from("eeeeeeeettttaaoinshrdlu  ", 60, 40 + line)) + "\r\n";
    files["NOTE.TXT"] = bytes(note.begin(), note.end());
    files["LETTERS.TXT"] = arc_made::drawn_from("aaaaaaaaaaaaaaaabbbbbbbbccccdde", 700, 50);
    for (const arc_made::input& f : arc_made::inputs())
        if (f.name == "SK03.BIN" || f.name == "SK05.BIN") files[f.name] = f.data;
    std::string words;
    for (int i = 0; i < 3000; ++i)
        words += std::string(i % 3 == 0 ? "alpha " : i % 3 == 1 ? "beta " : "gamma ");
    files["WORDS.TXT"] = bytes(words.begin(), words.end());

    temp_dir work;
    std::vector<std::string> argv = {"arc", "a", "LIVE.ARC"};
    for (const auto& [name, data] : files) {
        work.write(name, as_text(data));
        argv.push_back(name);
    }
    command_options in_work;
    in_work.cwd = work.path();
    const command_result made = run_command(argv, in_work);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const std::string archive = read_file(work.path() + "/LIVE.ARC");
    const bytes archive_bytes(archive.begin(), archive.end());
    std::map<int, int> methods;
    int note_number = 0;
    const archive_listing listing = read_archive_bytes(archive_bytes);
    for (std::size_t i = 0; i < listing.members.size(); ++i) {
        ++methods[listing.members[i].header.method];
        if (::strcasecmp(listing.members[i].header.name, "NOTE.TXT") == 0)
            note_number = static_cast<int>(i) + 1;
    }
    EXPECT_GE(methods[4], 3) << made.out;
    EXPECT_GE(methods[8], 1) << made.out;
    ASSERT_NE(note_number, 0);

    const std::string by_nomarch = work.mkdir("NOMARCH");
    command_options in_nomarch;
    in_nomarch.cwd = by_nomarch;
    const command_result extracted =
        run_command({"nomarch", "-U", work.path() + "/LIVE.ARC"}, in_nomarch);
    EXPECT_EQ(extracted.status, 0) << extracted.out << extracted.err;

    c.write("LIVE.ARC", archive);
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:LIVE    .ARC"));
    const std::string shown = extract_all(s, "LIVE.ARC");
    EXPECT_EQ(shown.find("CRC failed"), std::string::npos) << shown;
    expect_view(s, "LIVE.ARC", note_number, note);
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
    for (const auto& [name, data] : files) {
        SCOPED_TRACE(name);
        const std::string ours = file_named(d.path() + "/OUT", name);
        const std::string theirs = file_named(by_nomarch, name);
        ASSERT_FALSE(ours.empty());
        ASSERT_FALSE(theirs.empty());
        EXPECT_TRUE(read_file(theirs) == as_text(data)) << "nomarch";
        EXPECT_TRUE(read_file(ours) == read_file(theirs));
    }
}

}  // namespace
