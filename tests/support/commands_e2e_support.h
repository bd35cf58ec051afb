#pragma once
// Shared helpers of the end-to-end tests of the file commands (delete and
// erase, rename, attributes and new directory, find).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/e2e_support.h"

namespace commands_e2e {

using namespace e2e;

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline bool is_dir(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Ends the session with X and checks the clean exit.
inline void quit(pty_session& session) {
    session.send("X");
    EXPECT_EQ(session.wait_exit(), 0);
}

// A session started in the host directory sub (relative to dir, drive C's root).
inline pty_options session_in_sub(const temp_dir& dir, const std::string& sub) {
    pty_options options = session_in(dir);
    options.cwd = dir.path() + "/" + sub;
    return options;
}

}  // namespace commands_e2e
