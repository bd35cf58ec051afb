// 20,000 random keys with a fixed seed at the terminal, in a sandbox of two
// drives: commands, answers, lines, abort keys, cursor and function keys and
// stray bytes. No crash or sanitizer report, every key read within a bound, no
// control character from a file, a name or a typed line on the screen, and
// nothing outside the sandbox changed. X ends a session; the next one goes on
// with the keys left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/sandbox_support.h"

namespace {

constexpr int KEYS = 20000;
constexpr int KEY_BOUND_MS = 20000;  // generous: a sanitized build copying a file

struct weighted {
    int weight;
    std::vector<std::string> choices;
};

// The keys a user presses: commands far more often than anything else, the
// exit key rarely.
const std::vector<weighted>& key_table() {
    static const std::vector<weighted> table = {
        {30, {"A", "B", "C", "D", "E", "F", "I", "J", "L", "M", "P", "Q", "R", "S", "T",
              "U", "V", "W", "Y", "Z", "?", ".", "!", "c", "t", "v", "z", "w", "m", "q"}},
        {20, {" ", "\r", "\r", " "}},
        {12, {"Y", "N", "S", "U", "T", "A", "y", "n", "L"}},
        {10, {"D:",        "C:",        "..",       "\\",
              "SUB",       "*.*",       "*.TXT",    "!*.*",
              "+3",        "-2",        "1",        "99999",
              "NOTES.TXT", "NOTES.TQT", "SELF.TXT", "LONGFI~1.TEX",
              "D:\\",      "SUB\\DEEP", "NEW",      "None",
              "R",         "A",         "H",        "\\*.*",
              "..\\..",    "C:\\SUB\\"}},
        {8, {"\x1b", "\x03", "\x1a", "\x18", "\x13", "\x08", "\x7f", "\t", "x"}},
        {5, {"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1bOP", "\x1b[15~", "\x1b[H", "\x1b[3~"}},
        {1, {"X"}},
    };
    return table;
}

class key_source {
   public:
    explicit key_source(std::uint32_t seed) : random_(seed) {}
    // One press: a key, a word typed, or a stray byte (any value but NUL).
    std::string next() {
        const int roll = pick(100);
        if (roll < 3) return std::string(1, static_cast<char>(1 + pick(255)));
        if (roll < 4) {
            std::string line;  // longer than any buffer the program has
            for (int i = 0, n = 60 + pick(120); i < n; ++i)
                line += static_cast<char>('A' + pick(26));
            return line;
        }
        int total = 0;
        for (const auto& w : key_table()) total += w.weight;
        int at = pick(total);
        for (const auto& w : key_table()) {
            if (at < w.weight)
                return w
                    .choices[static_cast<std::size_t>(pick(static_cast<int>(w.choices.size())))];
            at -= w.weight;
        }
        return " ";
    }

   private:
    std::mt19937 random_;
    // The draw is the generator's raw output reduced, the same on every library.
    int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }
};

// Each build, and ambrel with the smallest copy buffer it takes (4 KB).
struct monkey_setting {
    const char* program;
    const char* memory;         // AMBL_MEMORY, or nullptr for the default
    bool unprivileged = false;  // as nobody, with files and a directory it may not read
};

// The sandbox given to nobody, with an unreadable file and directory.
void lock_for_nobody(const sandbox::tree& t) {
    t.base.write("c/UNREAD.TXT", "unreadable\n");
    t.base.write("c/LOCKED/IN.TXT", "in a locked directory\n");
    if (::geteuid() == 0) ::chmod(t.base.path().c_str(), 0711);  // the drives lie below it
    e2e::give_to_child(t.c);
    e2e::give_to_child(t.d);
    ::chmod((t.c + "/UNREAD.TXT").c_str(), 0);
    ::chmod((t.c + "/LOCKED").c_str(), 0);
}

class monkey : public ::testing::TestWithParam<monkey_setting> {};

TEST_P(monkey, twenty_thousand_keys_in_a_sandbox) {
    if (GetParam().unprivileged && !runs_unprivileged(GetParam().program))
        GTEST_SKIP() << "nobody cannot run the built program here";
    const sandbox::tree t;
    const auto outside_before = sandbox::snapshot(t.outside);
    // The seed is fixed; MONKEY_SEED tries another by hand.
    const char* seed = std::getenv("MONKEY_SEED");
    key_source keys(seed != nullptr ? static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10))
                                    : 14);
    int sent = 0;
    int sessions = 0;
    std::string recent;  // the last keys sent, for a report
    int empty_passes = 0;
    long slowest_ms = 0;  // the longest wait for a few keys to be read
    while (sent < KEYS) {
        ++sessions;
        t.fill();  // each session starts with every file there
        if (GetParam().unprivileged) lock_for_nobody(t);
        pty_options o = t.options(GetParam().program);
        if (GetParam().memory != nullptr) o.env["AMBL_MEMORY"] = GetParam().memory;
        o.unprivileged = GetParam().unprivileged;
        o.inert_terminal = true;
        pty_session s(o);
        ASSERT_TRUE(s.wait_raw_mode(10000)) << s.transcript();
        while (sent < KEYS && !s.ended()) {
            // A few presses at a time, then each must be read within the bound.
            std::string chunk;
            for (int i = 0; i < 4 && sent < KEYS; ++i, ++sent) chunk += keys.next();
            recent =
                (recent + chunk)
                    .substr(recent.size() + chunk.size() > 400 ? recent.size() + chunk.size() - 400
                                                               : 0);
            if (!s.wait_raw_mode(KEY_BOUND_MS)) break;  // ! runs its child, or the program ends
            s.send(chunk);
            const auto sent_at = std::chrono::steady_clock::now();
            const bool taken = s.wait_input_taken(KEY_BOUND_MS);
            slowest_ms = std::max(
                slowest_ms, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - sent_at)
                                                  .count()));
            ASSERT_TRUE(taken) << "keys unread after " << KEY_BOUND_MS << " ms, key " << sent
                               << ":\n"
                               << sandbox::around(s.transcript(), s.transcript().size() - 60);
        }
        if (!s.ended()) {
            // Leave any prompt, then end. Each ESC stands alone: ESC and a key
            // at once would be read as one sequence.
            for (int i = 0; i < 3; ++i) {
                s.send("\x1b");
                s.expect("\x01never shown", 100);
            }
            s.send("X");
        }
        // An ESC read together with the X after it is one sequence: X again then.
        int status = s.wait_exit(3000);
        for (int tries = 0; status == -1 && tries < 5; ++tries) {
            s.send("X");
            status = s.wait_exit(3000);
        }
        const std::string& shown = s.transcript();
        for (std::size_t at = shown.find("No files."); at != std::string::npos;
             at = shown.find("No files.", at + 1))
            ++empty_passes;
        ASSERT_EQ(status, 0) << "session " << sessions << " ended so, key " << sent
                             << ", after the keys " << testing::PrintToString(recent) << ":\n"
                             << sandbox::around(shown, shown.size() > 200 ? shown.size() - 200 : 0);
        EXPECT_EQ(shown.find("Sanitizer"), std::string::npos) << shown;
        EXPECT_TRUE(s.terminal_restored());
        const std::size_t stray = sandbox::stray_control(shown);
        EXPECT_EQ(stray, std::string::npos)
            << "control byte " << static_cast<int>(static_cast<unsigned char>(shown[stray]))
            << " on the screen in session " << sessions << ": " << sandbox::around(shown, stray);
    }
    EXPECT_EQ(sandbox::snapshot(t.outside), outside_before) << "a file outside the drives changed";
    std::printf(
        "%d keys in %d sessions, %d passes in an empty directory, keys read within %ld ms\n", sent,
        sessions, empty_passes, slowest_ms);
    // Nothing was made beside the drives either.
    std::vector<std::string> beside;
    for (const auto& e : std::filesystem::directory_iterator(t.base.path()))
        beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"c", "d", "outside"}));
}

INSTANTIATE_TEST_SUITE_P(builds, monkey,
                         ::testing::Values(monkey_setting{"ambrel", nullptr},
                                           monkey_setting{"ambl", nullptr},
                                           monkey_setting{"ambrel", "36880"},
                                           monkey_setting{"ambrel", nullptr, true}),
                         [](const ::testing::TestParamInfo<monkey_setting>& build) {
                             return std::string(build.param.program) +
                                    (build.param.memory != nullptr ? "_small_memory" : "") +
                                    (build.param.unprivileged ? "_unprivileged" : "");
                         });

}  // namespace
