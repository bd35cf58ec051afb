#pragma once
// Standard descriptors of the test process pointed elsewhere for a while.

#include <string_view>

// Descriptor target (0 standard input, 1 standard output) refers to what source
// refers to while this lives; source stays the caller's to close.
class redirected_fd {
   public:
    redirected_fd(int target, int source);
    ~redirected_fd() { restore(); }
    redirected_fd(const redirected_fd&) = delete;
    redirected_fd& operator=(const redirected_fd&) = delete;
    // Gives target its original back now (later calls do nothing).
    void restore();

   private:
    int target_;
    int saved_ = -1;
};

// A pipe holding the given bytes and then its end, for standard input.
class piped_stdin {
   public:
    explicit piped_stdin(std::string_view bytes);

   private:
    int read_end_;  // closed once stdin_ holds it
    redirected_fd stdin_;
};
