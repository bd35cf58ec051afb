// The dispatcher while an archive is shown: the member positioning of C, P, M
// and V, the keys that are ignored, and Z ending the zoom.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "arc/arc.h"
#include "browser/browser.h"
#include "copy/copy.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "support/pty_session.h"

namespace {

// Drive C on a temporary directory, with the given keys waiting on standard
// input as a script would pipe them. Every key must be read: the end of the
// input would end the program.
struct zoom_world {
    temp_dir c;
    int saved_stdin = -1;
    std::string archive;

    explicit zoom_world(const std::string& keys) {
        ::setenv("AMBL_DRIVES", ("C=" + c.path()).c_str(), 1);
        if (::chdir(c.path().c_str()) != 0) ADD_FAILURE() << "chdir " << c.path();
        int fds[2];
        if (::pipe(fds) != 0) ADD_FAILURE() << "pipe";
        if (::write(fds[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            ADD_FAILURE() << "write keys";
        ::close(fds[1]);
        saved_stdin = ::dup(0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        dos_init();
        archive = c.write("PACK.ARC", std::string(200, 'a'));
        archive_handle = dos_open("PACK.ARC", 0);
        EXPECT_GE(archive_handle, 0);
        zoom_state = 1;
        input_handle = -1;
        member_remaining = 0;
    }
    ~zoom_world() {
        if (archive_handle >= 0) dos_close(archive_handle);
        archive_handle = -1;
        zoom_state = 0;
        ::dup2(saved_stdin, 0);
        ::close(saved_stdin);
        if (::chdir("/") != 0) ADD_FAILURE() << "chdir /";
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

TEST(ZoomDispatch, MemberKeysPositionTheArchiveFirst) {
    // Each command is left at its prompt (Escape).
    for (const char* keys : {"C\x1b", "c\x1b", "M\x1b"}) {
        SCOPED_TRACE(keys);
        zoom_world world(keys);
        file_entry entry = member(37, 11);
        EXPECT_EQ(dispatch_key(entry), 0);
        EXPECT_EQ(dos_seek(archive_handle, 0, 1), 37);
        EXPECT_EQ(input_handle, archive_handle);
        EXPECT_EQ(member_remaining, 11u);
    }
}

TEST(ZoomDispatch, OtherKeysLeaveTheArchiveAlone) {
    zoom_world world("S\x1bJ\x1b ");
    file_entry entry = member(37, 11);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dispatch_key(entry), 0);
    EXPECT_EQ(dos_seek(archive_handle, 0, 1), 0);
    EXPECT_EQ(input_handle, -1);
    EXPECT_EQ(member_remaining, 0u);
}

TEST(ZoomDispatch, IgnoredKeysAndZEndingTheZoom) {
    // L would read a line (and restart) outside an archive; here it reads
    // nothing, so the next key is the next command.
    zoom_world world("DELQYlZ");
    file_entry entry = member(0, 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(dispatch_key(entry), 0) << i;
    EXPECT_EQ(dispatch_key(entry), 1);  // Z: the zoomed listing ends
}

}  // namespace
