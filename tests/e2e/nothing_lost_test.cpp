// Nothing lost: a squeeze or unsqueeze whose output is its own input, by any
// path (the same name, another case, an alias, a hard link, a symbolic link,
// a linked directory), is refused with the input whole; and after a long
// random session of file commands the table is what the disk holds, with E
// and D having removed exactly the entries they listed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dos/layer.h"
#include "support/e2e_support.h"
#include "support/sandbox_support.h"

namespace {

using e2e::names_in;
using e2e::type;

TEST(onto_itself, squeeze_and_unsqueeze_by_every_path) {
    const std::string text = sandbox::text_lines(200, "a text that squeezes well");
    struct self_case {
        const char* what;
        char answer;         // S or U
        const char* input;   // host name of the file squeezed or unsqueezed
        const char* stored;  // the name a squeezed input stores (U), else nullptr
        const char* link;    // a second host name: "hard:NAME" or "sym:NAME" for the input
        const char* typed;   // the destination typed
    };
    const self_case cases[] = {
        {"S, same name", 'S', "PLAIN.TQT", nullptr, nullptr, "."},
        {"S, drive letter", 'S', "PLAIN.TQT", nullptr, nullptr, "C:"},
        {"S, root in another case", 'S', "PLAIN.TQT", nullptr, nullptr, "c:\\"},
        {"S, linked directory", 'S', "PLAIN.TQT", nullptr, "sym:LOOP=.", "LOOP"},
        {"S, lower-case host name", 'S', "lower.tqt", nullptr, nullptr, "."},
        {"S, alias", 'S', "a long name.tqt", nullptr, nullptr, "."},
        {"S, hard link as the output", 'S', "DOC.TXT", nullptr, "hard:DOC.TQT", "."},
        {"S, symbolic link as the output", 'S', "DOC.TXT", nullptr, "sym:DOC.TQT=DOC.TXT", "."},
        {"U, stored own name", 'U', "IN.SQ", "IN.SQ", nullptr, "."},
        {"U, stored own name in another case", 'U', "IN.SQ", "in.sq", nullptr, "C:\\"},
        {"U, stored name of a hard link", 'U', "IN.SQ", "LINK.TXT", "hard:LINK.TXT", "."},
        {"U, stored name of a symbolic link", 'U', "IN.SQ", "SYM.TXT", "sym:SYM.TXT=IN.SQ", "."},
        {"U, through a linked directory", 'U', "IN.SQ", "IN.SQ", "sym:LOOP=.", "LOOP\\"},
        {"U, stored alias of the input", 'U', "squeezed input.sq", "", nullptr, "."},
    };
    for (const self_case& sc : cases) {
        SCOPED_TRACE(sc.what);
        temp_dir c;
        std::string stored = sc.stored != nullptr ? sc.stored : "";
        // The alias the host layer shows the input as, when the input has one.
        const std::string shown = shown_name(sc.input);
        if (sc.stored != nullptr && stored.empty()) stored = shown;
        const std::string bytes = sc.answer == 'S' ? text : sandbox::squeezed(text, stored.c_str());
        const std::string input = c.write(sc.input, bytes);
        if (sc.link != nullptr) {
            const std::string link = sc.link;
            if (link.rfind("hard:", 0) == 0) {
                ASSERT_EQ(::link(input.c_str(), (c.path() + "/" + link.substr(5)).c_str()), 0);
            } else {
                const std::size_t eq = link.find('=');
                ASSERT_EQ(::symlink(link.substr(eq + 1).c_str(),
                                    (c.path() + "/" + link.substr(4, eq - 4)).c_str()),
                          0);
            }
        }
        const auto before = sandbox::snapshot(c.path());
        pty_options o = e2e::session_in(c);
        o.args = {shown};  // the input alone
        pty_session s(o);
        ASSERT_TRUE(s.expect("   1. C:")) << s.transcript();
        type(s, std::string("TQ") + sc.answer + sc.typed + "\r");
        ASSERT_TRUE(s.expect("Can't create file \"")) << s.transcript();
        s.send("X");
        EXPECT_EQ(s.wait_exit(), 0);
        EXPECT_TRUE(read_file(input) == bytes) << "the input changed";
        EXPECT_EQ(sandbox::snapshot(c.path()), before);
    }
}

// ---- A long random session of file commands ----

// Reads until the browse loop waits at an entry line (or at "No files."),
// answering any question with the next of answers. False after timeout_ms.
bool wait_browse(pty_session& s, std::mt19937& random, int timeout_ms = 15000) {
    static const std::regex at_entry(R"(\n +[0-9]+\. [^\n]*:[ *#]$)");
    for (int waited = 0; waited < timeout_ms; waited += 30) {
        s.expect("\x01never shown", 30);
        if (s.unread_input() != 0) continue;
        const std::string& all = s.transcript();
        const std::string tail = all.substr(all.size() > 200 ? all.size() - 200 : 0);
        if (std::regex_search(tail, at_entry) || (tail.size() >= 9 && tail.ends_with("No files.")))
            return true;
        if (tail.ends_with("? "))
            s.send(random() % 2 == 0 ? "Y" : "N");  // "R/O. Delete? " and the like
    }
    return false;
}

// The number of entries the status line gives for the table.
int table_count(pty_session& s, std::mt19937& random) {
    const std::size_t from = s.transcript().size();
    s.send("?");
    if (!wait_browse(s, random)) return -1;
    static const std::regex count(R"( in ([0-9]+) files\. )");
    std::smatch m;
    const std::string shown = s.transcript().substr(from);
    return std::regex_search(shown, m, count) ? std::stoi(m[1]) : -1;
}

// Every entry line of the table in the long form (without the tag mark).
std::vector<std::string> table_lines(pty_session& s, std::mt19937& random, int count) {
    std::vector<std::string> lines;
    const std::size_t from = s.transcript().size();
    s.send("I");  // the long form: exact size, attributes, date and time
    if (!wait_browse(s, random)) return lines;
    s.send("J1\r");
    if (!wait_browse(s, random)) return lines;
    for (int i = 1; i < count; ++i) {
        s.send(" ");
        if (!wait_browse(s, random)) return lines;
    }
    const std::string shown = s.transcript().substr(from);
    s.send("I");
    wait_browse(s, random);
    static const std::regex line(R"(\n +([0-9]+)\. ([^\n]*) :[ *#])");
    std::vector<std::string> by_number(static_cast<std::size_t>(count) + 1);
    for (auto it = std::sregex_iterator(shown.begin(), shown.end(), line);
         it != std::sregex_iterator(); ++it) {
        const int n = std::stoi((*it)[1]);
        if (n >= 1 && n <= count) by_number[static_cast<std::size_t>(n)] = (*it)[2];
    }
    lines.assign(by_number.begin() + 1, by_number.end());
    return lines;
}

// What a fresh start lists in the same directory.
std::vector<std::string> fresh_lines(const sandbox::tree& t, const pty_options& o) {
    pty_session s(o);
    std::mt19937 random(1);
    if (!s.wait_raw_mode(10000) || !wait_browse(s, random)) return {};
    const int count = table_count(s, random);
    std::vector<std::string> lines = table_lines(s, random, count);
    s.send("X");
    s.wait_exit();
    (void)t;
    return lines;
}

// Host entries of dir shown as the DOS names they list as (those it lists).
std::set<std::string> shown_entries(const std::string& dir) {
    std::set<std::string> shown;
    for (const std::string& name : names_in(dir)) {
        const std::string listed = listed_dos_name(dir, name);
        if (!listed.empty()) shown.insert(listed);  // a FIFO or a dangling link is not listed
    }
    return shown;
}

// A command with its answers, drawn at random.
std::string random_command(std::mt19937& random, int& serial) {
    const auto pick = [&](std::initializer_list<const char*> choices) {
        return std::string(*(choices.begin() + random() % choices.size()));
    };
    const std::string fresh = "N" + std::to_string(++serial);
    switch (random() % 16) {
        case 0:
            return pick({" ", "B", " ", " "});
        case 1:
            return "J" + std::to_string(1 + random() % 20) + "\r";
        case 2:
            return pick({"T", "U", "T"});
        case 3:
            return "W" + pick({"*.TXT", "!*.*", "*.*", "N*.*", "*.TQT"}) + "\r";
        case 4:
            return "C" + pick({"SUB", "D:", "NOTES.TXT", "SUB\\"}) + "\r";
        case 5:
            return "C" + fresh + ".TXT\r";
        case 6:
            return "M" + pick({"SUB", "D:", "."}) + "\r";
        case 7:
            return "DY";
        case 8:
            return "ET" + pick({"N", "Y"});
        case 9:
            return "R" + fresh + pick({".TXT", ".DOC", ""}) + "\r";
        case 10:
            return "." + fresh + "\r";
        case 11:
            return "Q" + pick({"S.", "U.", "SD:", "USUB"}) + "\r";
        case 12:
            return "Y" + pick({"R", "None", "H", "A"}) + "\r";
        case 13:
            return "A";
        case 14:
            return "C" + fresh + ".TQT\r";
        default:
            return "W" + fresh.substr(0, 2) + "*.*\r";
    }
}

TEST(table_matches_disk, after_a_long_random_session_of_file_commands) {
    const sandbox::tree t;
    temp_dir spool;
    pty_options o = t.options();
    o.env["AMBL_PRINTER"] = spool.path() + "/printer.out";
    o.inert_terminal = true;
    // The seed is fixed; TABLE_SEED tries another by hand.
    const char* seed = std::getenv("TABLE_SEED");
    std::mt19937 random(
        seed != nullptr ? static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10)) : 1414);
    pty_session s(o);
    ASSERT_TRUE(s.wait_raw_mode(10000));
    ASSERT_TRUE(wait_browse(s, random)) << s.transcript();
    int serial = 0;
    int erased = 0;
    constexpr int COMMANDS = 240;
    for (int n = 1; n <= COMMANDS; ++n) {
        std::string command = random_command(random, serial);
        // C asks nothing on a directory: its answer would be typed as commands.
        const std::string& all = s.transcript();
        const std::size_t line_start = all.rfind('\n');
        if (command[0] == 'C' && line_start != std::string::npos &&
            all.find(" <", line_start) != std::string::npos)
            command = " ";
        SCOPED_TRACE("command " + std::to_string(n) + ": " + testing::PrintToString(command));
        const std::set<std::string> before = shown_entries(t.c);
        const std::size_t from = s.transcript().size();
        s.send(command);
        ASSERT_TRUE(wait_browse(s, random)) << s.transcript().substr(from);
        const std::set<std::string> after = shown_entries(t.c);
        if (command[0] == 'E' || command[0] == 'D') {
            // Exactly the entries the command named went, and nothing else.
            std::set<std::string> gone;
            std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                                std::inserter(gone, gone.end()));
            std::set<std::string> listed;
            static const std::regex deleting(R"(Deleting --> C:(\S+) *\.(\S*))");
            const std::string shown = s.transcript().substr(from);
            for (auto it = std::sregex_iterator(shown.begin(), shown.end(), deleting);
                 it != std::sregex_iterator(); ++it) {
                const std::string ext = (*it)[2];
                listed.insert(std::string((*it)[1]) + (ext.empty() ? "" : "." + ext));
            }
            if (command[0] == 'E') {
                // A listed file that could not go (read-only, answered N) stays.
                for (const std::string& name : gone) EXPECT_TRUE(listed.count(name)) << name;
            } else {
                EXPECT_LE(gone.size(), 1u);
            }
            erased += static_cast<int>(gone.size());
        }
        // After every command the table holds what the directory does.
        ASSERT_EQ(table_count(s, random), static_cast<int>(after.size()))
            << s.transcript().substr(from);
        if (n % 60 == 0 || n == COMMANDS) {
            const auto lines = table_lines(s, random, static_cast<int>(after.size()));
            pty_options fresh = o;
            ASSERT_EQ(lines.size(), after.size());
            for (const std::string& line : lines) ASSERT_FALSE(line.empty());
            const auto loaded = fresh_lines(t, fresh);
            ASSERT_EQ(loaded.size(), lines.size()) << "a fresh load lists another number";
            for (std::size_t i = 0; i < lines.size(); ++i) {
                // A directory's time is the one it was listed with: writing
                // into it does not change its entry, as under DOS.
                const bool directory = lines[i].rfind(" <", 0) == 0;
                const std::size_t compared = directory ? lines[i].size() - 17 : std::string::npos;
                EXPECT_EQ(lines[i].substr(0, compared), loaded[i].substr(0, compared))
                    << "entry " << i + 1 << " differs from a fresh load";
            }
        }
        // A session that has erased everything starts again with every file.
        if (after.empty()) {
            t.fill();
            s.send("L*.*\r");
            ASSERT_TRUE(wait_browse(s, random));
        }
    }
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.transcript().find("Sanitizer"), std::string::npos);
    std::printf("%d commands, %d entries erased\n", COMMANDS, erased);
}

}  // namespace
