// Disk images as drives, through the program: browsing, copying both ways and
// finding across an image's tree, Z on an image file, partitions of a hard
// disk image, a locked image kept read-only, refused mappings, and a mass copy
// into an image killed half-way. dosfstools and mtools check what we wrote
// where they are installed (the live part says when it is skipped).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fat_test_images.h"
#include "support/e2e_support.h"
#include "support/run_command.h"

namespace {

using e2e::type;

// A committed image unpacked into dir under name; its path.
std::string unpack_image(const temp_dir& dir, const std::string& fixture, const std::string& name) {
    const std::vector<std::uint8_t> bytes = fixture_image(fixture);
    const std::string path = dir.path() + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement; the
    // image is complete on disk before its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// What fsck.fat -n says of an image: empty when it finds nothing wrong.
std::string fsck_findings(const std::string& image) {
    // With -n the check changes nothing on the image, so it can run before other tools read the
    // same file. Both output streams are joined because a failed check may report on either.
    const command_result checked = run_command({"fsck.fat", "-n", image});
    return checked.status == 0 ? std::string() : checked.out + checked.err;
}

// The content of a file inside the image, read by mtools and not by the program under test. Error
// text is dropped, so a file that cannot be found reads as an empty string; the delete test relies
// on that.
std::string mtype(const std::string& image, const std::string& file) {
    command_options options;
    // An empty configuration file keeps the host's own mtools settings from changing what the
    // image looks like.
    options.env = {{"MTOOLS_SKIP_CHECK", "1"}, {"MTOOLSRC", "/dev/null"}};
    return run_command({"mtype", "-i", image, "::" + file}, options).out;
}

// The programs are looked for once per test process, but the note is printed at each call that
// finds them missing, so every test that cuts its checks short says so.
bool have_fat_tools() {
    static const bool have = have_program("fsck.fat") && have_program("mtype");
    if (!have) std::printf("note: dosfstools/mtools missing; the live image checks are skipped\n");
    return have;
}

// Keeps C: on the host directory and adds one more mapping: with host /tmp/h and map
// "A=/tmp/i/floppy.img" the variable becomes "C=/tmp/h,A=/tmp/i/floppy.img".
pty_options with_image(const temp_dir& host, const std::string& map) {
    pty_options o = e2e::session_in(host);
    o.env["AMBL_DRIVES"] = "C=" + host.path() + "," + map;
    return o;
}

TEST(image_drives, browse_copy_both_ways_and_find_across_the_tree) {
    temp_dir host, images;
    const std::string image = unpack_image(images, "floppy1440", "floppy.img");
    host.write("HOSTFILE.TXT", "from the host\r\n");
    pty_options o = with_image(host, "A=" + image);
    o.args = {"A:"};
    pty_session s(o);
    ASSERT_TRUE(s.expect("Current directory is A:\\")) << s.transcript();
    ASSERT_TRUE(s.expect("A:DATA    .BIN")) << s.transcript();
    type(s, "CC:\\\r");  // DATA.BIN out to the host
    type(s, "LC:\r");
    ASSERT_TRUE(s.expect("C:DATA    .BIN")) << s.transcript();
    // Moves from DATA.BIN to HOSTFILE.TXT, the entry that the next C copies.
    s.send(" ");
    ASSERT_TRUE(s.expect("C:HOSTFILE.TXT")) << s.transcript();
    type(s, "CA:\\SUB\\\r");  // and a host file into the image
    // The search runs after the copy, so finding \SUB\HOSTFILE.TXT also shows that the new file
    // can be seen through the program's own view of the image.
    type(s, "FA:\\*.TXT\r");
    ASSERT_TRUE(s.expect("files found.")) << s.transcript();
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
    const std::string& all = s.transcript();
    for (const char* found : {"\\README.TXT", "\\SUB\\INNER.TXT", "\\SUB\\DEEP\\LAST.TXT",
                              "\\SUB\\HOSTFILE.TXT", "\\LONGFI~1.TXT"})
        EXPECT_NE(all.find(std::string("Found --> A:") + found), std::string::npos) << found;
    EXPECT_EQ(all.find("HIDDEN.SYS"), std::string::npos) << "a hidden file is not searched";
    const std::string data = read_file(host.path() + "/DATA.BIN");
    EXPECT_EQ(data.size(), 3000u);
    EXPECT_EQ(data.substr(0, 20), "0123456789abcdefghij");
    // What was checked so far needs no outside tool; only the independent look at the image is
    // left out.
    if (!have_fat_tools()) return;
    EXPECT_EQ(fsck_findings(image), "");
    EXPECT_EQ(mtype(image, "SUB/HOSTFILE.TXT"), "from the host\r\n");
}

TEST(image_drives, delete_rename_attributes_and_directories_in_an_image) {
    temp_dir host, images;
    const std::string image = unpack_image(images, "floppy1440", "floppy.img");
    pty_options o = with_image(host, "A=" + image);
    o.args = {"A:README.TXT"};
    pty_session s(o);
    ASSERT_TRUE(s.expect("A:README  .TXT")) << s.transcript();
    // The rename comes first, so the attributes R and H set next belong to NOTES.TXT, the name the
    // checks at the end ask for.
    type(s, "RNOTES.TXT\r");
    type(s, "TYRH\r");
    type(s, ".NEWDIR\r");
    type(s, "LA:\\SUB\\DEEP\\LAST.TXT\r");
    ASSERT_TRUE(s.expect("A:LAST    .TXT")) << s.transcript();
    type(s, "DY");
    // This text never arrives, so the call only collects output for up to 500 ms and its result is
    // ignored. It gives the deletion time to finish before X is sent.
    s.expect("\x01never shown", 500);
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0) << s.transcript();
    if (!have_fat_tools()) return;
    EXPECT_EQ(fsck_findings(image), "");
    EXPECT_EQ(mtype(image, "NOTES.TXT"), "hello from the image\r\n");
    EXPECT_EQ(mtype(image, "SUB/DEEP/LAST.TXT"), "") << "deleted";
    command_options options;
    options.env = {{"MTOOLS_SKIP_CHECK", "1"}, {"MTOOLSRC", "/dev/null"}};
    const command_result attributes = run_command({"mattrib", "-i", image, "::NOTES.TXT"}, options);
    // The name NOTES.TXT holds neither an R nor an H, so a match here cannot come from the file
    // name.
    EXPECT_NE(attributes.out.find("R"), std::string::npos) << attributes.out;
    EXPECT_NE(attributes.out.find("H"), std::string::npos) << attributes.out;
    const command_result dirs = run_command({"mdir", "-b", "-i", image, "::"}, options);
    EXPECT_NE(dirs.out.find("NEWDIR"), std::string::npos) << dirs.out;
}

TEST(image_drives, z_on_an_image_file_maps_it_to_the_first_free_letter_once) {
    temp_dir host;
    unpack_image(host, "floppy160", "GAMES.IMG");
    pty_session s(e2e::session_in(host));
    ASSERT_TRUE(s.expect("C:GAMES   .IMG")) << s.transcript();
    s.send("Z");
    ASSERT_TRUE(s.expect("GAMES.IMG is drive A:")) << s.transcript();
    ASSERT_TRUE(s.expect("A:DATA    .BIN")) << s.transcript();
    // Back on C: the same file is mapped again. A second mapping of its own would be announced
    // under another letter; the test wants A: once more.
    type(s, "LC:\r");
    ASSERT_TRUE(s.expect("C:GAMES   .IMG")) << s.transcript();
    s.send("Z");
    ASSERT_TRUE(s.expect("GAMES.IMG is drive A:")) << "the same letter again\n" << s.transcript();
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(image_drives, partitions_of_a_hard_disk_image_are_drives_of_their_own) {
    temp_dir host, images;
    const std::string disk = unpack_image(images, "disk", "hd.img");
    // The suffix picks the partition, and the empty one leaves the choice to the program. Each of
    // the three must show a DATA.BIN.
    for (const char* partition : {"@1", "@5", ""}) {
        SCOPED_TRACE(partition);
        pty_options o = with_image(host, std::string("D=") + disk + partition);
        o.args = {"D:"};
        pty_session s(o);
        ASSERT_TRUE(s.expect("D:DATA    .BIN")) << s.transcript();
        s.send("X");
        EXPECT_EQ(s.wait_exit(), 0);
    }
    // A partition that is not there, and a file that is no image, are refused at start.
    host.write("NOTES.TXT", "not a disk");
    // Either value must end the program with status 2 before any key is sent, and the message must
    // quote the whole mapping, the @7 included.
    for (const std::string& value : {disk + "@7", host.path() + "/NOTES.TXT"}) {
        pty_options o = with_image(host, "D=" + value);
        pty_session s(o);
        EXPECT_EQ(s.wait_exit(), 2) << s.transcript();
        EXPECT_NE(s.transcript().find("AMBL_DRIVES: \"D=" + value + "\" names no drive"),
                  std::string::npos)
            << s.transcript();
    }
}

TEST(image_drives, an_image_locked_by_another_program_is_read_only) {
    temp_dir host, images;
    const std::string image = unpack_image(images, "floppy160", "locked.img");
    const std::string before = read_file(image);
    host.write("NEW.TXT", "a new file");
    // Another program holds the image, as an emulator does with its disks.
    const int fd = open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Zeroed fields matter: a start and length of 0 cover the whole file however long it is, and
    // this kind of lock requires l_pid to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    pty_session s(with_image(host, "A=" + image));
    ASSERT_TRUE(s.expect("read-only: another program holds a lock on the image")) << s.transcript();
    ASSERT_TRUE(s.expect("C:NEW     .TXT")) << s.transcript();
    type(s, "CA:\r");
    ASSERT_TRUE(s.expect("\a")) << s.transcript();
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
    // The lock is held until the program has exited, so no part of the session sees the image
    // unlocked.
    close(fd);
    // Compared outside the macro, so that a failure does not print two binary images.
    EXPECT_TRUE(read_file(image) == before) << "the locked image changed";
}

TEST(image_drives, a_mass_copy_killed_half_way_leaves_at_most_lost_clusters) {
    if (!have_fat_tools()) GTEST_SKIP() << "needs fsck.fat and mtype";
    temp_dir host;
    std::string content;
    for (int i = 0; i < 40; ++i) {
        // Sizes and letters differ, so mixed-up content shows: F00 is 3000 bytes of 'a', F26 is
        // 'a' again but 28922 bytes, and F39 is 41883 bytes of 'n'. Together the files hold 897660
        // bytes.
        content.assign(static_cast<std::size_t>(3000 + 997 * i), static_cast<char>('a' + i % 26));
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.DAT", i);
        host.write(name, content);
    }
    // Different delays stop the copy at different points. Each round unpacks a fresh image, so
    // damage from one kill cannot show up in the next.
    for (int delay_ms : {20, 60, 120, 250}) {
        SCOPED_TRACE(delay_ms);
        temp_dir images;
        const std::string image = unpack_image(images, "floppy1440", "kill.img");
        pty_session s(with_image(host, "A=" + image));
        ASSERT_TRUE(s.expect("C:F00     .DAT")) << s.transcript();
        type(s, "W*.*\r");
        s.send("MA:\\SUB\\\r");
        s.expect("\x01never shown", delay_ms);
        // SIGKILL cannot be caught, so the program gets no chance to tidy up and the image stays
        // as its last write left it.
        s.send_signal(SIGKILL);
        // Waits until the process is gone, so nothing writes to the image while it is checked. The
        // exit status means nothing after a kill.
        s.wait_exit();
        // Nothing worse than lost clusters: no cross-link, no entry past its chain.
        const std::string findings = fsck_findings(image);
        std::size_t at = 0;
        // Steps through the findings line by line, adding 1 for the newline: in "ab\ncd" the lines
        // start at 0 and 3, and the next position, 6, ends the loop. A last line without a newline
        // also works, since substr stops at the end of the text.
        for (std::string line; at < findings.size(); at += line.size() + 1) {
            line = findings.substr(at, findings.find('\n', at) - at);
            // A list of what is allowed: any line that matches none of these, such as a report of
            // a shared cluster, fails the test.
            const bool harmless = line.empty() || line.rfind("fsck.fat", 0) == 0 ||
                                  line.find("unused clusters") != std::string::npos ||
                                  line.find("Free cluster summary") != std::string::npos ||
                                  line.find("Leaving filesystem unchanged") != std::string::npos ||
                                  line.find(image) != std::string::npos;
            EXPECT_TRUE(harmless) << line << "\n" << findings;
        }
        // Every file reported copied before the kill is whole.
        const std::string& all = s.transcript();
        // A file counts as copied once the line for its successor has appeared: F00 is compared
        // only if "--> C:F01     .DAT" was shown. F39 has no successor, so the loop ends at F38.
        for (int i = 0; i < 39; ++i) {
            char next[32];
            std::snprintf(next, sizeof next, "F%02d     .DAT", i + 1);
            if (all.find(std::string("--> C:") + next) == std::string::npos) break;
            char name[16];
            std::snprintf(name, sizeof name, "F%02d.DAT", i);
            EXPECT_TRUE(mtype(image, std::string("SUB/") + name) ==
                        read_file(host.path() + "/" + name))
                << name;
        }
    }
}

// At its end the program leaves the end of its directory watches to a child;
// the image's lock and every other descriptor still end with the program.
TEST(image_drives, the_lock_ends_with_the_program) {
    temp_dir host, images;
    const std::string image = unpack_image(images, "floppy1440", "floppy.img");
    host.write("A.TXT", "a\r\n");
    command_options options;
    options.cwd = host.path();
    options.env["AMBL_DRIVES"] = "C=" + host.path() + ",A=" + image;
    // The keys come from a plain input instead of a terminal: list the image's drive, return to
    // C:, then exit.
    options.input = "LA:\nLC:\nX";
    // A lock kept a little too long by the child would depend on timing, so a single good round
    // would prove little.
    for (int round = 0; round < 10; ++round) {
        const command_result run = run_command({std::string(AMBL_BINARY_DIR) + "/ambrel"}, options);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const int fd = ::open(image.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // The request does not wait: if any process still holds the image's lock, it fails at once
        // instead of hiding a late release.
        EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0)
            << "round " << round << ": the lock outlived the program";
        ::close(fd);
    }
}

}  // namespace
