#pragma once
// Shared helpers of the browser's end-to-end tests: terminal bytes, DOS
// attributes and times on host files, and sessions started in a temp drive.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <ctime>
#include <string>
#include <string_view>

#include "support/pty_session.h"

namespace browser_e2e {

// The bytes a terminal shows for text whose lines end in "\n" alone.
inline std::string on_terminal(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A character shown highlighted by the given build under plain DOS.
inline std::string highlighted(char c, const std::string& program) {
    if (program == "ambl") return std::string("\x1bp") + c + "\x1bq";
    return std::string("\x1b[7m") + c + "\x1b[0m";
}

// Stores DOS attribute bits the way the host layer keeps them ("0x22").
inline bool set_dos_attributes(const std::string& path, const char* hex) {
    return ::setxattr(path.c_str(), "user.DOSATTRIB", hex, std::char_traits<char>::length(hex),
                      0) == 0;
}

// 5 March 1987, 14:07 UTC: " 5 Mar 87   2:07p" in the listing (the sessions run with TZ=UTC).
inline std::time_t march_5_1987() {
    std::tm tm{};
    tm.tm_year = 87;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 14;
    tm.tm_min = 7;
    return ::timegm(&tm);
}
constexpr char MARCH_5_1987_TEXT[] = " 5 Mar 87   2:07p";

inline bool set_time(const std::string& path, std::time_t when) {
    timespec times[2] = {{when, 0}, {when, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// A session in dir (drive C), in local time UTC.
inline pty_options session_in(const temp_dir& dir, const std::string& program = "ambrel") {
    pty_options options = options_in(dir, program);
    options.env["TZ"] = "UTC";
    return options;
}

// Whether text holds the status display for dir_text and mask (drive letter first) with the total
// and count given, and any number of free kilobytes.
inline bool has_status(const std::string& text, const std::string& dir_text,
                       const std::string& mask, int total_k, int files) {
    std::string prefix =
        on_terminal("\nCurrent directory is " + dir_text + "\nDrive " + mask + "   " +
                    std::to_string(total_k) + "K in " + std::to_string(files) + " files. ");
    const std::string suffix = "K free.\r\n";
    for (std::size_t at = text.find(prefix); at != std::string::npos;
         at = text.find(prefix, at + 1)) {
        std::size_t p = at + prefix.size();
        std::size_t digits = p;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits > p && text.compare(digits, suffix.size(), suffix) == 0) return true;
    }
    return false;
}

}  // namespace browser_e2e
