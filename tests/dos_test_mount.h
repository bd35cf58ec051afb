#pragma once
// A small file system of a given kind mounted for one host-layer test, where the
// test runs as root; elsewhere the test skips what needs it.

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "support/pty_session.h"

// Mounts a file system (ramfs, tmpfs with a size ...) on a fresh directory, inside a
// mount namespace of the test process's own, so that nothing stays mounted if the test dies.
class test_mount {
   public:
    test_mount(const char* type, const char* options) {
        static const bool private_namespace =
            geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        mounted_ = private_namespace && mount(type, dir_.path().c_str(), type, 0, options) == 0;
    }
    ~test_mount() {
        if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
    }
    test_mount(const test_mount&) = delete;
    test_mount& operator=(const test_mount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& path() const { return dir_.path(); }

   private:
    temp_dir dir_;
    bool mounted_ = false;
};
