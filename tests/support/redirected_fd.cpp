// Standard descriptors pointed elsewhere for a while.
#include "support/redirected_fd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The read end of a pipe that holds bytes, its write end closed; -1 on failure.
int pipe_holding(std::string_view bytes) {
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return -1;
    }
    if (::write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        ADD_FAILURE() << "the keys do not fit the pipe";
    ::close(fds[1]);
    return fds[0];
}

}  // namespace

redirected_fd::redirected_fd(int target, int source) : target_(target) {
    // What the program buffered for standard output so far belongs to the old place.
    if (target_ == 1) std::fflush(stdout);
    saved_ = ::dup(target_);
    if (saved_ < 0 || source < 0 || ::dup2(source, target_) < 0)
        ADD_FAILURE() << "redirect descriptor " << target_;
}

void redirected_fd::restore() {
    if (saved_ < 0) return;
    // No flush here: what the test itself buffered meanwhile goes to the real output.
    ::dup2(saved_, target_);
    ::close(saved_);
    saved_ = -1;
}

piped_stdin::piped_stdin(std::string_view bytes)
    : read_end_(pipe_holding(bytes)), stdin_(0, read_end_) {
    if (read_end_ >= 0) ::close(read_end_);
}
