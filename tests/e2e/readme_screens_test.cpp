// The README's guide stays true. The screens are captures of the real program:
// each block marked "<!-- screen: NAME -->" must equal a fresh run of the
// session of that name, read as plain text (with AMBL_UPDATE_README=1 the test
// writes the fresh captures into README.md instead of comparing); the
// manual page's archive listing must be part of one. The batch extraction
// that the README and the manual page show is run as it stands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "arc_encoder.h"
#include "support/e2e_support.h"
#include "support/run_command.h"

namespace {

using namespace e2e;

const std::string README = std::string(AMBL_SOURCE_DIR) + "/README.md";
const std::string GUIDE_ARCHIVE = std::string(AMBL_SOURCE_DIR) + "/tests/e2e/readme/GAMES.ARC";

// What a terminal shows of the bytes, as lines of text: escape strings
// dropped, tabs expanded, backspaces applied, trailing blanks and the bell gone.
std::string plain_text(const std::string& bytes) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        std::string& line = lines.back();
        if (c == '\x1b') {
            // ESC [ parameters final (ANSI), or ESC and one letter (VT52).
            if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
                i += 2;
                while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e)) ++i;
            } else {
                ++i;
            }
        } else if (c == '\n') {
            lines.emplace_back();
        } else if (c == '\b') {
            if (!line.empty()) line.pop_back();
        } else if (c == '\t') {
            do line += ' ';
            while (line.size() % 8 != 0);
        } else if (static_cast<unsigned char>(c) >= 0x20) {
            line += c;
        }
    }
    std::string text;
    for (auto& line : lines) {
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    text.erase(0, text.find_first_not_of('\n'));
    text.erase(text.find_last_not_of('\n') + 1);
    return text + "\n";
}

// Free space differs from machine to machine: its figures compare as one.
std::string without_free_space(const std::string& text) {
    return std::regex_replace(text, std::regex("[0-9]+K free\\."), "NK free.");
}

struct step {
    std::string keys;
    std::string until;  // output that shows the keys' command is over
};

struct screen {
    std::string name;
    std::vector<std::string> args;
    std::vector<step> steps;  // the session ends with X after them
};

// The guide's directory: drive C holds it. The dates are fixed in UTC, in
// which the sessions run.
void make_guide_directory(const temp_dir& dir) {
    const std::time_t april_21 = utc_time(1987, 4, 21, 9, 15);
    dir.mkdir("DOCS");
    dir.write("DOCS/LETTER.TXT", "Dear Sam,\n");
    dir.write("GAMES.ARC", read_file(GUIDE_ARCHIVE));
    std::string notes;
    for (int i = 1; i <= 150; ++i)
        notes += "Note " + std::to_string(i) + ": back up the floppies.\n";
    dir.write("NOTES.TXT", notes);
    dir.write("README.TXT", std::string(1500, 'r'));
    dir.write("REPORT.DOC", std::string(23456, 'd'));
    const char* attributes[][2] = {{"GAMES.ARC", "0x20"},
                                   {"NOTES.TXT", "0x20"},
                                   {"README.TXT", "0x0"},
                                   {"REPORT.DOC", "0x20"}};
    for (const auto& [name, hex] : attributes)
        ASSERT_TRUE(set_dos_attributes(dir.path() + "/" + name, hex)) << name;
    ::chmod((dir.path() + "/REPORT.DOC").c_str(), 0444);
    for (const char* name :
         {"DOCS/LETTER.TXT", "DOCS", "GAMES.ARC", "NOTES.TXT", "README.TXT", "REPORT.DOC"})
        ASSERT_TRUE(set_time(dir.path() + "/" + name, april_21)) << name;
}

const std::vector<screen>& screens() {
    static const std::vector<screen> all = {
        {"browser",
         {},
         {{" ", "   2."},
          {" ", "   3."},
          {"T", "   4."},
          {"T", "   5."},
          {"I", "Timestamps are On."},
          {"J", "Number to jump to (or +rel) ? "},
          {"2\r", "   2."}}},
        {"help", {}, {{"W", "Tag what? "}, {"*.TXT\r", "   1."}, {"?", "memory buffer."}}},
        {"archive",
         {},
         {{" ", "   2."},
          {"Z", "GAMES.ARC:   1."},
          {" ", "GAMES.ARC:   2."},
          {" ", "GAMES.ARC:   3."},
          {"V", "GAMES.ARC:   3."},
          {"C", "Copy to (filespec)? "},
          {"DOCS\r", "GAMES.ARC:   3."},
          {"Z", "   2."}}},
    };
    return all;
}

std::string capture(const screen& s) {
    temp_dir dir;
    make_guide_directory(dir);
    pty_options options = session_in(dir);
    options.args = s.args;
    pty_session session(options);
    EXPECT_TRUE(session.expect("   1.")) << session.transcript();
    for (const auto& step : s.steps) {
        session.settle(50);
        session.send(step.keys);
        EXPECT_TRUE(session.expect(step.until)) << s.name << ": " << session.transcript();
    }
    session.settle(50);
    session.send("X");
    EXPECT_EQ(session.wait_exit(), 0) << s.name;
    return plain_text(session.transcript());
}

struct block {
    std::size_t begin;  // the first byte of the text inside the fence
    std::size_t end;    // the closing fence
};

// The fenced blocks of the README that follow a screen marker, by name, in
// the order they come.
std::vector<std::pair<std::string, block>> screen_blocks(const std::string& readme) {
    std::vector<std::pair<std::string, block>> blocks;
    const std::string marker = "<!-- screen: ";
    for (std::size_t at = readme.find(marker); at != std::string::npos;
         at = readme.find(marker, at + 1)) {
        const std::size_t name_at = at + marker.size();
        const std::string name = readme.substr(name_at, readme.find(' ', name_at) - name_at);
        const std::size_t fence = readme.find("\n```", at);
        const std::size_t begin = readme.find('\n', fence + 1) + 1;
        const std::size_t end = readme.find("```\n", begin);
        EXPECT_NE(end, std::string::npos) << name;
        if (end != std::string::npos) blocks.push_back({name, {begin, end}});
    }
    return blocks;
}

// The first no-fill block after the words given, with the escapes it uses
// turned back into what the reader types.
std::string manual_example(const std::string& page, const std::string& words) {
    const std::size_t at = page.find(words);
    if (at == std::string::npos) return {};
    const std::size_t begin = page.find(".nf\n", at) + 4;
    std::string roff = page.substr(begin, page.find(".fi\n", begin) - begin);
    std::string text;
    for (std::size_t i = 0; i < roff.size(); ++i) {
        if (roff.compare(i, 4, "\\(aq") == 0) {
            text += '\'';
            i += 3;
        } else if (roff.compare(i, 2, "\\e") == 0 || roff.compare(i, 2, "\\-") == 0) {
            text += roff[i + 1] == 'e' ? '\\' : '-';
            ++i;
        } else {
            text += roff[i];
        }
    }
    return text;
}

TEST(readme_screens, are_fresh_captures_of_the_program) {
    std::string readme = read_file(README);
    ASSERT_FALSE(readme.empty()) << README;
    const auto blocks = screen_blocks(readme);
    std::map<std::string, int> marked;
    for (const auto& [name, where] : blocks) ++marked[name];
    const bool update = std::getenv("AMBL_UPDATE_README") != nullptr;

    std::map<std::string, std::string> fresh;
    for (const auto& s : screens()) fresh[s.name] = capture(s);
    for (const auto& [name, text] : fresh)
        EXPECT_EQ(marked[name], 1) << "the README should show the screen " << name << " once";
    for (const auto& [name, where] : blocks)
        EXPECT_TRUE(fresh.count(name) == 1)
            << "the README shows a screen " << name << " that no session makes";

    if (update) {
        // From the last block back, so the earlier positions stay right.
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
            auto found = fresh.find(it->first);
            if (found != fresh.end())
                readme.replace(it->second.begin, it->second.end - it->second.begin, found->second);
        }
        std::ofstream(README, std::ios::binary | std::ios::trunc) << readme;
        return;
    }
    for (const auto& [name, where] : blocks) {
        auto found = fresh.find(name);
        if (found == fresh.end()) continue;
        const std::string shown = readme.substr(where.begin, where.end - where.begin);
        EXPECT_EQ(without_free_space(shown), without_free_space(found->second))
            << "the README's screen " << name
            << " is out of date; run the test with AMBL_UPDATE_README=1 to refresh it";
    }
    // The manual page shows the same archive listing, by hand.
    const std::string page = read_file(std::string(AMBL_SOURCE_DIR) + "/man/ambl.1");
    const std::string listing = manual_example(page, "and the archive's listing");
    ASSERT_NE(listing, "") << "the manual page shows no archive listing";
    EXPECT_NE(fresh["archive"].find(listing), std::string::npos)
        << "the manual page's archive listing is out of date:\n"
        << listing << "\nthe program shows:\n"
        << fresh["archive"];
}

// The text of the fenced block after "<!-- example: NAME -->".
std::string readme_example(const std::string& readme, const std::string& name) {
    const std::size_t at = readme.find("<!-- example: " + name + " -->");
    if (at == std::string::npos) return {};
    const std::size_t begin = readme.find('\n', readme.find("\n```", at) + 1) + 1;
    return readme.substr(begin, readme.find("```\n", begin) - begin);
}

// The README and the manual page show the same batch extraction of GAMES.ARC;
// each is run as it stands, in a directory that holds the archive.
TEST(guide_examples, batch_extraction_unpacks_every_member) {
    const std::string page = std::string(AMBL_SOURCE_DIR) + "/man/ambl.1";
    const std::pair<std::string, std::string> examples[] = {
        {"README.md", readme_example(read_file(README), "batch-extraction")},
        {"ambl.1", manual_example(read_file(page), "Batch extraction:")},
    };
    for (const auto& [where, script] : examples) {
        SCOPED_TRACE(where);
        ASSERT_NE(script, "") << "no batch extraction is shown";
        temp_dir dir;
        dir.write("GAMES.ARC", read_file(GUIDE_ARCHIVE));
        command_options options;
        options.cwd = dir.path();
        options.env["PATH"] = std::string(AMBL_BINARY_DIR) + ":/usr/bin:/bin";
        options.env["TZ"] = "UTC";
        command_result result = run_command({"/bin/sh", "-e", "-c", script}, options);
        ASSERT_EQ(result.status, 0) << script << result.out << result.err;

        // The members' lengths and CRCs as the archive lists them.
        struct member {
            const char* name;
            std::size_t length;
            std::uint16_t crc;
        };
        const member members[] = {{"CHESS.BAS", 1902, 0x452f},
                                  {"MAZE.BAS", 2302, 0xe946},
                                  {"READ.ME", 99, 0x8f69},
                                  {"SCORES.DAT", 12, 0xb801}};
        for (const auto& m : members) {
            const std::string bytes = read_file(dir.path() + "/out/" + m.name);
            EXPECT_EQ(bytes.size(), m.length) << m.name;
            EXPECT_EQ(arc_encoder::crc16(arc_encoder::to_bytes(bytes)), m.crc) << m.name;
        }
        // A member keeps the date and time the archive gives it.
        struct stat info {};
        ASSERT_EQ(::stat((dir.path() + "/out/READ.ME").c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, utc_time(1987, 4, 21, 9, 15));
    }
}

}  // namespace
