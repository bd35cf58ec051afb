// The dispatcher while an archive is shown: the member positioning of C, P, M
// and V, the keys that are ignored, and Z ending the zoom.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "arc/arc.h"
#include "browser/browser.h"
#include "copy/copy_internal.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "state/state.h"
#include "support/mapped_drives.h"
#include "support/redirected_fd.h"

namespace {

// Drive C on a temporary directory, with the given keys waiting on standard
// input as a script would pipe them. Every key must be read: the end of the
// input would end the program.
struct zoom_world {
    piped_stdin keys;  // before drives: the layer starts reading piped keys
    mapped_drives drives;
    const temp_dir& c = drives.dir('C');
    std::string archive;

    explicit zoom_world(const std::string& typed) : keys(typed), drives("C", layer_start::whole) {
        archive = c.write("PACK.ARC", std::string(200, 'a'));
        archive_handle = dos_open("PACK.ARC", 0);
        EXPECT_GE(archive_handle, 0);
        zoom_state = ZOOM_OPEN;
        input_handle = -1;
        member_remaining = 0;
    }
    ~zoom_world() {
        if (archive_handle >= 0) dos_close(archive_handle);
        archive_handle = -1;
        zoom_state = ZOOM_NONE;
    }
};

file_entry member(std::uint32_t offset, std::uint32_t packed) {
    file_entry entry{};
    const char name[] = "MEMBER  TXT";
    for (int i = 0; i < 11; ++i) entry.name[i] = static_cast<std::uint8_t>(name[i]);
    entry.size = packed;
    entry.data_offset = offset;
    entry.packed_size = packed;
    return entry;
}

TEST(zoom_dispatch, member_keys_position_the_archive_first) {
    // Each command is left at its prompt (Escape).
    for (const char* keys : {"C\x1b", "c\x1b", "M\x1b"}) {
        SCOPED_TRACE(keys);
        zoom_world world(keys);
        file_entry entry = member(37, 11);
        EXPECT_EQ(dispatch_key(entry), dispatch_result::carry_on);
        EXPECT_EQ(dos_seek(archive_handle, 0, 1), 37);
        EXPECT_EQ(input_handle, archive_handle);
        EXPECT_EQ(member_remaining, 11u);
    }
}

TEST(zoom_dispatch, other_keys_leave_the_archive_alone) {
    zoom_world world("S\x1bJ\x1b ");
    file_entry entry = member(37, 11);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dispatch_key(entry), dispatch_result::carry_on);
    EXPECT_EQ(dos_seek(archive_handle, 0, 1), 0);
    EXPECT_EQ(input_handle, -1);
    EXPECT_EQ(member_remaining, 0u);
}

TEST(zoom_dispatch, ignored_keys_and_z_ending_the_zoom) {
    // L would read a line (and restart) outside an archive; here it reads
    // nothing, so the next key is the next command.
    // R too: it would rename the browsed directory's file of the member's name.
    zoom_world world("DELQYRrlZ");
    const std::string namesake = world.c.write("MEMBER.TXT", "m");
    file_entry entry = member(0, 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dispatch_key(entry), dispatch_result::carry_on) << i;
    EXPECT_EQ(dispatch_key(entry), dispatch_result::end_zoom);  // Z: the zoomed listing ends
    EXPECT_EQ(::access(namesake.c_str(), F_OK), 0);
}

}  // namespace
