#pragma once
// Shared helpers of the browser's end-to-end tests: highlighting, the listing's
// dates and the status display, on top of the helpers of every end-to-end test.

#include <ctime>
#include <string>

#include "support/e2e_support.h"

namespace browser_e2e {

using namespace e2e;

// A character shown highlighted by the given build under plain DOS.
inline std::string highlighted(char c, const std::string& program) {
    if (program == "ambl") return std::string("\x1bp") + c + "\x1bq";
    return std::string("\x1b[7m") + c + "\x1b[0m";
}

// 5 March 1987, 14:07 UTC: " 5 Mar 87   2:07p" in the listing (the sessions run with TZ=UTC).
inline std::time_t march_5_1987() {
    return utc_time(1987, 3, 5, 14, 7);
}
constexpr char MARCH_5_1987_TEXT[] = " 5 Mar 87   2:07p";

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
