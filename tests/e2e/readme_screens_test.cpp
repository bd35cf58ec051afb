// The screens of the README's guide are captures of the real program: each
// block marked "<!-- screen: NAME -->" must equal a fresh run of the session
// of that name, read as plain text. With AMBL_UPDATE_README=1 the test writes
// the fresh captures into README.md instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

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
    for (int i = 1; i <= 150; ++i) notes += "Note " + std::to_string(i) + ": back up the floppies.\n";
    dir.write("NOTES.TXT", notes);
    dir.write("README.TXT", std::string(1500, 'r'));
    dir.write("REPORT.DOC", std::string(23456, 'd'));
    const char* attributes[][2] = {{"GAMES.ARC", "0x20"}, {"NOTES.TXT", "0x20"},
                                   {"README.TXT", "0x0"}, {"REPORT.DOC", "0x20"}};
    for (const auto& [name, hex] : attributes)
        ASSERT_TRUE(set_dos_attributes(dir.path() + "/" + name, hex)) << name;
    ::chmod((dir.path() + "/REPORT.DOC").c_str(), 0444);
    for (const char* name : {"DOCS/LETTER.TXT", "DOCS", "GAMES.ARC", "NOTES.TXT", "README.TXT",
                             "REPORT.DOC"})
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

TEST(ReadmeScreens, AreFreshCapturesOfTheProgram) {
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
        EXPECT_TRUE(fresh.count(name) == 1) << "the README shows a screen " << name
                                            << " that no session makes";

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
}

}  // namespace
