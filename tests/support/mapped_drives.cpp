// Temporary drives for the DOS layer in the test process.
#include "support/mapped_drives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "dos/dos.h"
#include "dos/layer.h"

saved_drive_map::saved_drive_map() {
    char here[PATH_MAX];
    cwd_ = ::getcwd(here, sizeof here) != nullptr ? here : "/";
    // An unset variable leaves drives_ without a value, which differs from one set to empty: the
    // destructor unsets the first and restores the second.
    if (const char* drives = std::getenv("AMBL_DRIVES")) drives_ = drives;
}

saved_drive_map::~saved_drive_map() {
    if (::chdir(cwd_.c_str()) != 0 && ::chdir("/") != 0) ADD_FAILURE() << "chdir back";
    if (drives_)
        ::setenv("AMBL_DRIVES", drives_->c_str(), 1);
    else
        ::unsetenv("AMBL_DRIVES");
}

void start_layer(const std::string& map, const std::string& host_dir, layer_start how) {
    ASSERT_EQ(::setenv("AMBL_DRIVES", map.c_str(), 1), 0);
    ASSERT_EQ(::chdir(host_dir.c_str()), 0) << host_dir;
    if (how == layer_start::whole)
        dos_init();
    else
        init_drives();
}

mapped_drives::mapped_drives(std::string_view letters, layer_start how) : letters_(letters) {
    if (letters_.empty()) throw std::invalid_argument("mapped_drives: no drive to map");
    // letters_ and dirs_ grow in step, which dir() relies on: "CD" gives
    // C=<dirs_[0]>,D=<dirs_[1]>.
    for (char letter : letters_) {
        dirs_.emplace_back();
        if (!map_.empty()) map_ += ',';
        map_ += std::string(1, letter) + "=" + dirs_.back().path();
    }
    // The ASSERTs in start_layer return from that function alone, so after a failure there this
    // object is still constructed.
    start_layer(map_, dirs_.front().path(), how);
}

const temp_dir& mapped_drives::dir(char letter) const {
    const std::size_t at = letters_.find(letter);
    if (at == std::string::npos) {
        ADD_FAILURE() << "drive " << letter << " is not mapped";
        // ADD_FAILURE lets the test go on, so some reference must be returned; the constructor's
        // check for empty letters means that a first directory exists.
        return dirs_.front();
    }
    return dirs_[at];
}
