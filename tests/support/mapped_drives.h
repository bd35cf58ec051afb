#pragma once
// The DOS layer started on drives of fresh temporary directories, for unit tests
// that run the layer in the test process itself.

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "support/pty_session.h"

// How much of the layer a test starts: the drive map alone (init_drives), or all of it (dos_init).
enum class layer_start { drives, whole };

// The host working directory and AMBL_DRIVES as they were, put back on destruction.
// The layer itself is not restarted: the next test starts it afresh.
class saved_drive_map {
   public:
    saved_drive_map();
    ~saved_drive_map();
    saved_drive_map(const saved_drive_map&) = delete;
    saved_drive_map& operator=(const saved_drive_map&) = delete;

   private:
    std::string cwd_;
    std::optional<std::string> drives_;
};

// Sets AMBL_DRIVES to map, makes host_dir the working directory and starts the layer.
// A failure is a fatal test failure (the start is then abandoned).
void start_layer(const std::string& map, const std::string& host_dir, layer_start how);

// One fresh temporary directory per letter (in the order given) mapped as that drive;
// the first is the working directory. Trees are removed on destruction, after the
// working directory and AMBL_DRIVES are put back.
class mapped_drives {
   public:
    explicit mapped_drives(std::string_view letters = "C", layer_start how = layer_start::drives);
    mapped_drives(const mapped_drives&) = delete;
    mapped_drives& operator=(const mapped_drives&) = delete;

    // The directory of a mapped drive (letter in upper case); a test failure for another letter.
    const temp_dir& dir(char letter) const;
    const std::string& root(char letter) const { return dir(letter).path(); }
    // The AMBL_DRIVES text the drives were started with ("C=/tmp/...,D=/tmp/...").
    const std::string& map() const { return map_; }

   private:
    std::string letters_;
    std::deque<temp_dir> dirs_;  // deque: a temp_dir never moves
    std::string map_;
    saved_drive_map saved_;  // after dirs_: put back before the trees go
};
