#pragma once
// Helpers shared by the end-to-end tests: terminal bytes, sessions in temporary
// drives, and DOS attributes and times on host files.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/pty_session.h"

namespace e2e {

// The bytes a terminal shows for text whose lines end in "\n" alone.
inline std::string on_terminal(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A session in dir (drive C), in local time UTC.
inline pty_options session_in(const temp_dir& dir, const std::string& program = "ambrel") {
    pty_options options = options_in(dir, program);
    options.env["TZ"] = "UTC";
    return options;
}

// Maps one more drive letter onto host_dir in the session's AMBL_DRIVES.
inline void add_drive(pty_options& options, char letter, const std::string& host_dir) {
    std::string& map = options.env["AMBL_DRIVES"];
    if (!map.empty()) map += ',';
    map += std::string(1, letter) + "=" + host_dir;
}

// Tests of sessions in drive C with a second drive D, each a fresh temporary directory.
class two_drives : public ::testing::Test {
   protected:
    temp_dir c;
    temp_dir d;

    pty_options options(const std::vector<std::string>& args = {}) {
        pty_options o = session_in(c);
        o.args = args;
        add_drive(o, 'D', d.path());
        return o;
    }
};

// The tree at root given to the user a child started by root runs as
// (nobody), so that its permissions bind the program.
inline void give_to_child(const std::string& root) {
    if (::geteuid() != 0) return;
    ::lchown(root.c_str(), 65534, 65534);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        ::lchown(e.path().c_str(), 65534, 65534);
}

// A session in dir whose permissions bind the program even when the tests run as root.
inline pty_options unprivileged_session_in(const temp_dir& dir) {
    give_to_child(dir.path());
    pty_options options = session_in(dir);
    options.unprivileged = true;
    return options;
}

// Stores DOS attribute bits the way the host layer keeps them ("0x22").
inline bool set_dos_attributes(const std::string& path, const char* hex) {
    return ::setxattr(path.c_str(), "user.DOSATTRIB", hex, std::char_traits<char>::length(hex),
                      0) == 0;
}

// A time given in UTC (month 1 to 12).
inline std::time_t utc_time(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return ::timegm(&tm);
}

// Sets a file's access and modification times.
inline bool set_time(const std::string& path, std::time_t when) {
    timespec times[2] = {{when, 0}, {when, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// The host names in dir (without "." and ".."), sorted.
inline std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// How long a program that has read its keys writes nothing before it counts as
// waiting for more.
constexpr int QUIET_MS = 50;

// Types keys, after each Enter letting the command's loop end first (its keys
// read, its output done): keys typed while it runs would be taken by its abort
// poll. The transcript's mark stays.
inline void type(pty_session& s, const std::string& keys) {
    for (char key : keys) {
        s.send(std::string(1, key));
        if (key == '\r') s.wait_quiet(QUIET_MS);
    }
}

// A small tmpfs mounted for one test, where the test may mount one (as root);
// tests that need it skip otherwise.
class small_disk {
   public:
    small_disk(const temp_dir& parent, int kilobytes) : path_(parent.mkdir("disk")) {
        const std::string size = "size=" + std::to_string(kilobytes) + "k";
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, size.c_str()) == 0;
    }
    ~small_disk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    small_disk(const small_disk&) = delete;
    small_disk& operator=(const small_disk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& path() const { return path_; }

   private:
    std::string path_;
    bool mounted_ = false;
};

// Tags every file, runs Q with answer (S or U) into destination and waits
// for the browse loop to show first_entry again.
inline void q_all(pty_session& s, char answer, const std::string& destination,
                  const std::string& first_entry) {
    s.send("W*.*\r");
    // Keys typed while the tagging loop runs would be taken by its abort poll.
    ASSERT_TRUE(s.expect("Tagging --> "));
    ASSERT_TRUE(s.expect("   1. " + first_entry)) << s.transcript();
    s.send("Q");
    ASSERT_TRUE(s.expect("  Squeeze or Unsqueeze? ")) << s.transcript();
    s.send(std::string(1, answer));
    ASSERT_TRUE(s.expect("  Copy to drive? "));
    s.send(destination + "\r");
    ASSERT_TRUE(s.expect("   1. " + first_entry, 10000)) << s.transcript();
}

}  // namespace e2e
