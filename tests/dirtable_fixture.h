#pragma once
// A DOS world for the file-table tests: drive C (and optionally B) mapped onto
// temporary directories, the layer started in C's root, the file_table block
// allocated and the program state set as start-up sets it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "commands/commands.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "state/state.h"
#include "support/mapped_drives.h"
#include "support/redirected_fd.h"

struct dos_world {
    mapped_drives drives;
    const temp_dir& c = drives.dir('C');

    explicit dos_world(bool with_b = false) : drives(with_b ? "CB" : "C", layer_start::whole) {
        unsigned largest = 0;
        file_table_segment = dos_allocate(0x801, largest);
        if (file_table_segment <= 0) {
            ADD_FAILURE() << "no file_table block";
            file_table_segment = 0;
        }
        file_count = 0;
        table_cursor = 0;
        zoom_state = ZOOM_NONE;
        under_concurrent = 0;
        under_concurrent_41 = 0;
        current_drive = dos_current_disk();
        const char letter = static_cast<char>('A' + current_drive);
        std::snprintf(drive_mask, sizeof drive_mask, "%c:%s", letter, "*.*");
        char dir[80] = "";
        dos_get_current_dir(0, dir);
        std::snprintf(current_dir, sizeof current_dir, "%c:\\%.76s", letter, dir);
    }
    ~dos_world() {
        if (file_table_segment > 0) dos_free(file_table_segment);
        file_table_segment = 0;
        file_count = 0;
    }
    dos_world(const dos_world&) = delete;
    dos_world& operator=(const dos_world&) = delete;
    // Drive B, for a world made with_b.
    const temp_dir& b() const { return drives.dir('B'); }
};

// The NAME.EXT texts of slots 0 to file_count - 1, in table order.
inline std::vector<std::string> table_names() {
    std::vector<std::string> names;
    for (int i = 0; i < file_count; ++i) {
        file_entry entry{};
        get_entry(entry, i);
        names.emplace_back(fcb_to_name(entry.name));
    }
    return names;
}

// The FCB form of a NAME.EXT text, built by hand (no DOS service).
inline std::string fcb_form(const std::string& text) {
    std::string name(11, ' ');
    if (text == "." || text == "..") {
        name.replace(0, text.size(), text);
        return name;
    }
    const std::size_t dot = text.find('.');
    name.replace(0, std::min<std::size_t>(8, text.substr(0, dot).size()), text.substr(0, dot));
    if (dot != std::string::npos) name.replace(8, text.size() - dot - 1, text.substr(dot + 1));
    return name;
}

// Captures what the program writes to handle 1 while it lives.
class stdout_capture {
   public:
    stdout_capture() : file_(open_file(path_)), output_(1, file_) {}
    ~stdout_capture() {
        output_.restore();
        ::close(file_);
        ::unlink(path_);
    }
    stdout_capture(const stdout_capture&) = delete;
    stdout_capture& operator=(const stdout_capture&) = delete;
    // Ends the capture and returns everything written.
    std::string text() {
        output_.restore();
        std::string out;
        char buffer[4096];
        ::lseek(file_, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(file_, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
        return out;
    }

   private:
    static int open_file(char (&path)[64]) {
        std::snprintf(path, sizeof path, "/tmp/ambl-capture-XXXXXX");
        return ::mkstemp(path);
    }
    char path_[64];
    int file_ = -1;
    redirected_fd output_;
};
