#pragma once
// A sandbox for long random sessions: two drives with plain, squeezed,
// read-only, empty and long-named files, archives, a subdirectory, a FIFO
// and links that dangle or loop, a tree beside
// them that must stay as it is, and the checks a session's transcript must pass.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "arc_encoder.h"
#include "squeeze/squeeze.h"
#include "support/e2e_support.h"

namespace sandbox {

inline std::string text_lines(int count, const char* word) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string(word) + " line " + std::to_string(i) + "\r\n";
    return text;
}

inline std::string squeezed(const std::string& plain, const char* name) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(plain.data());
    const std::vector<std::uint8_t> out =
        sq_squeeze_bytes(std::span<const std::uint8_t>(bytes, plain.size()), name);
    return std::string(out.begin(), out.end());
}

// base/c and base/d are drives C and D; base/outside must not change.
struct tree {
    temp_dir base;
    std::string c;
    std::string d;
    std::string outside;

    tree() {
        c = base.mkdir("c");
        d = base.mkdir("d");
        outside = base.mkdir("outside");
        base.write("outside/SECRET.TXT", "must not change\n");
        base.write("outside/SUB/OTHER.TXT", "nor this\n");
        fill();
    }

    // The drives' files as they were at the start (what a session changed is gone).
    void fill() const {
        for (const std::string& drive : {c, d}) {
            for (const auto& e : std::filesystem::directory_iterator(drive)) {
                std::error_code ignored;
                std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
                std::filesystem::remove_all(e.path(), ignored);
            }
        }
        base.write("c/NOTES.TXT", text_lines(60, "notes"));
        base.write("c/README", text_lines(5, "readme"));
        base.write("c/EMPTY.TXT", "");
        base.write("c/NOTES.TQT", squeezed(text_lines(80, "squeezed"), "NOTES.TXT"));
        base.write("c/SELF.TXT", squeezed(text_lines(30, "self"), "SELF.TXT"));
        base.write("c/Long File Name.text", text_lines(3, "long"));
        base.write("c/lower.txt", "lower\r\n");
        base.write("c/Control\x1b[2J.txt", "a name with an escape sequence\r\n");
        base.write("c/VIEW.TXT",
                   "\x1b[31mred\x0e\x05\x9b"
                   "2J\x1b]0;title\x07\r\n");
        const std::string read_only = base.write("c/LOCKED.TXT", "read only\r\n");
        ::chmod(read_only.c_str(), 0444);
        base.write("c/SUB/INNER.TXT", text_lines(10, "inner"));
        base.write("c/SUB/DEEP/DEEPEST.C", "int main() { return 0; }\n");
        base.write("d/BACKUP.TXT", text_lines(4, "backup"));
        // Entries the program must pass over or not wait on: a FIFO, links
        // to it and to nothing, and directory links that loop.
        ::mkfifo((c + "/pipe").c_str(), 0644);
        ::symlink("pipe", (c + "/LINKPIPE.TXT").c_str());
        ::symlink("nowhere", (c + "/DANGLING.TXT").c_str());
        ::symlink(".", (c + "/LOOP").c_str());
        ::symlink("..", (c + "/SUB/UP").c_str());
        // An archive of every method, and one cut short.
        std::vector<arc_encoder::member> members;
        for (int method : {1, 2, 3, 5, 6, 7, 8, 9}) {
            const std::string plain = text_lines(20 + method, "member");
            members.push_back(arc_encoder::make_member("M" + std::to_string(method) + ".TXT",
                                                       method, arc_encoder::to_bytes(plain)));
        }
        const arc_encoder::bytes whole = arc_encoder::archive(members);
        base.write("c/ALL.ARC", std::string(whole.begin(), whole.end()));
        base.write("c/CUT.ARC", std::string(whole.begin(), whole.begin() + 300));
        base.write("c/SUB/INNER.ARC", std::string(whole.begin(), whole.end()));
        // Archives the arc tool wrote (stored, packed, Crunched and squashed members).
        const std::string fixtures = std::string(AMBL_SOURCE_DIR) + "/tests/fixtures/arc/";
        for (const char* name : {"ARC_A.ARC", "ARC_AQ.ARC", "METHOD4.ARC"})
            base.write(std::string("c/") + name, read_file(fixtures + name));
    }

    pty_options options(const std::string& program = "ambrel") const {
        pty_options o;
        o.program = program;
        o.cwd = c;
        o.env["TZ"] = "UTC";
        o.env["AMBL_DRIVES"] = "C=" + c + ",D=" + d;
        o.env["AMBL_PRINTER"] = c + "/PRINTER.OUT";
        o.env["COMSPEC"] = "/bin/true";  // ! starts nothing that reads the keys
        o.env["HOME"] = c;
        return o;
    }
};

// Path, size, mode and contents of everything under dir (links not followed).
inline std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> state;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        std::string value = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtime);
        if (S_ISREG(st.st_mode)) value += " " + read_file(e.path());
        state[e.path().string()] = value;
    }
    return state;
}

// The first byte of the transcript that a terminal would take as a control
// character (other than BEL, BS, TAB, LF and CR) and that is not one of the
// profile's own strings: its offset, or npos.
inline std::size_t stray_control(const std::string& shown) {
    static const char* const own[] = {"\x1b[7m",
                                      "\x1b[0m",
                                      "\x1b[H\x1b[2J",
                                      "\x1bp",
                                      "\x1bq",
                                      "\x1b"
                                      "E"};
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        if (c == 0x1b) {
            bool known = false;
            for (const char* s : own) {
                const std::string_view seq(s);
                if (shown.compare(i, seq.size(), seq) == 0) {
                    i += seq.size() - 1;
                    known = true;
                    break;
                }
            }
            if (known) continue;
            return i;
        }
        if ((c < 0x20 && c != '\a' && c != '\b' && c != '\t' && c != '\n' && c != '\r') ||
            (c >= 0x7F && c < 0xA0))
            return i;
    }
    return std::string::npos;
}

inline std::string around(const std::string& text, std::size_t at) {
    const std::size_t from = at > 60 ? at - 60 : 0;
    return text.substr(from, 120);
}

}  // namespace sandbox
