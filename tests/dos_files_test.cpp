// Handle services on real host files: round trips, short writes, read-only by
// permission, user.DOSATTRIB, times, find-first masks, rename and big sizes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/layer.h"
#include "dos_test_mount.h"
#include "support/mapped_drives.h"

namespace fs = std::filesystem;

namespace {

// Tells whether files in this directory can keep the attribute, by storing one on a scratch file
// and removing the file again. A directory where the file cannot be made counts as one that keeps
// none.
bool xattrs_work(const std::string& dir) {
    const std::string probe = dir + "/.xattr_probe";
    std::ofstream(probe) << "x";
    const bool ok = setxattr(probe.c_str(), "user.DOSATTRIB", "0x20", 4, 0) == 0;
    unlink(probe.c_str());
    return ok;
}

std::string stored_text(const std::string& path) {
    char value[64];
    const ssize_t length = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
    return length < 0 ? std::string("<none>")
                      : std::string(value, static_cast<std::size_t>(length));
}

// Drive C is a fresh temporary directory (the working directory), drive D another.
class files_fixture : public ::testing::Test {
   protected:
    // Find results are written to the transfer area that is set, so it has to point at this
    // object's buffer before found() or data() is used.
    void SetUp() override { dos_set_dta(area); }
    void write(const std::string& name, const std::string& content = "x") {
        std::ofstream(root + "/" + name, std::ios::binary) << content;
    }
    // Every entry find-first/next reports for the path and mask, by name.
    std::set<std::string> found(const char* path, int mask) {
        // A set drops the order of the directory and merges repeated names. Where order matters, a
        // test collects the entries itself.
        std::set<std::string> names;
        for (int r = dos_find_first(path, mask); r == 0; r = dos_find_next())
            names.insert(data().name);
        return names;
    }
    // A view of the transfer area and not a copy: the next find replaces what it shows, so a value
    // needed later must be copied first.
    const dos_find_data& data() const { return *reinterpret_cast<const dos_find_data*>(area); }
    // Host names that do not fit the DOS form are shown under an alias. Tests look it up here
    // instead of assuming its spelling; an empty result means that the root holds no such entry.
    std::string dos_name_of(const std::string& host_name) {
        for (const dos_dir_entry& entry : list_directory(root))
            if (entry.host_name == host_name) return entry.dos_name;
        return {};
    }

    // Declared before root and other, which are bound to its directories when the fixture is
    // built.
    mapped_drives drives{"CD"};
    const std::string& root = drives.root('C');
    const std::string& other = drives.root('D');
    // Aligned because data() reads these bytes as a structure.
    alignas(8) std::uint8_t area[128] = {};
};

}  // namespace

TEST_F(files_fixture, handles_round_trip_data_and_positions) {
    // 65,535 is the largest count that 16 bits hold.
    std::vector<unsigned char> data(65535);
    // The second term makes neighbouring 256-byte blocks differ: i * 7 alone repeats every 256
    // bytes, while here byte 0 is 0 and byte 256 is 1. A block read back from the wrong place is
    // therefore noticed.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + (i >> 8));

    const int h = dos_create("C:\\data.bin", 0);
    ASSERT_GE(h, 5) << "file handles start above the standard ones";
    EXPECT_EQ(dos_write(h, data.data(), 65535), 65535);
    // Origin 1 counts from the current position, so moving by 0 reports it. Origin 0 is the start
    // of the file and 2 its end.
    EXPECT_EQ(dos_seek(h, 0, 1), 65535);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(dos_close(h), -1) << "a closed handle is gone";
    EXPECT_TRUE(fs::exists(root + "/data.bin")) << "new names are created as passed";

    // The file was created in lower case and is opened in upper case, so the name has to be
    // matched without regard to case.
    const int r = dos_open("DATA.BIN", 0);
    ASSERT_GE(r, 5);
    std::vector<unsigned char> back(65535);
    EXPECT_EQ(dos_read(r, back.data(), 65535), 65535);
    EXPECT_EQ(back, data);
    EXPECT_EQ(dos_read(r, back.data(), 100), 0) << "end of file reads nothing";
    // Ten bytes before the end: 65535 - 10 = 65525. The read of 100 bytes that follows can then
    // return just 10.
    EXPECT_EQ(dos_seek(r, -10, 2), 65525);
    EXPECT_EQ(dos_read(r, back.data(), 100), 10);
    // A position before the start of the file is refused.
    EXPECT_EQ(dos_seek(r, -1, 0), -1);
    EXPECT_EQ(dos_write(r, data.data(), 10), -1) << "opened for reading only";
    EXPECT_EQ(dos_close(r), 0);

    // Mode 2 writes in place; create truncates.
    const int rw = dos_open("c:/Data.Bin", 2);
    ASSERT_GE(rw, 5);
    EXPECT_EQ(dos_seek(rw, 100, 0), 100);
    EXPECT_EQ(dos_write(rw, "ABC", 3), 3);
    EXPECT_EQ(dos_close(rw), 0);
    std::ifstream in(root + "/data.bin", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The size is unchanged, which shows that opening with mode 2 did not truncate and that the
    // three bytes replaced old ones.
    ASSERT_EQ(text.size(), 65535u);
    EXPECT_EQ(text.substr(100, 3), "ABC");
    const int t = dos_create("DATA.BIN", 0);
    ASSERT_GE(t, 5);
    EXPECT_EQ(dos_close(t), 0);
    EXPECT_EQ(fs::file_size(root + "/data.bin"), 0u);

    EXPECT_EQ(dos_open("MISSING", 0), -1);
    // Modes 0, 1 and 2 open for reading, writing and both; 3 is refused even though the file
    // exists.
    EXPECT_EQ(dos_open("DATA.BIN", 3), -1);
    EXPECT_EQ(dos_read(3, back.data(), 1), -1) << "no auxiliary device";
    EXPECT_EQ(dos_read(200, back.data(), 1), -1);
    EXPECT_EQ(dos_create("BAD?.TXT", 0), -1);
    EXPECT_EQ(dos_create("X:\\NEW.TXT", 0), -1);
}

TEST_F(files_fixture, handles_refuse_directories_and_delete_files_only) {
    fs::create_directory(root + "/sub");
    EXPECT_EQ(dos_open("SUB", 0), -1);
    EXPECT_EQ(dos_create("SUB", 0), -1);
    EXPECT_EQ(dos_delete("SUB"), -1);
    write("gone.txt");
    EXPECT_EQ(dos_delete("GONE.TXT"), 0);
    EXPECT_FALSE(fs::exists(root + "/gone.txt"));
    EXPECT_EQ(dos_delete("GONE.TXT"), -1);
    // A handle-style delete takes a single name. Wildcards are refused here, unlike in the FCB
    // delete.
    EXPECT_EQ(dos_delete("*.*"), -1);
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0644), 0);
    EXPECT_EQ(dos_open("pipe", 0), -1) << "a FIFO would hang the read";
    EXPECT_EQ(dos_create("pipe", 0), -1) << "nor is a FIFO truncated";
}

TEST_F(files_fixture, standard_output_gets_the_bytes_unchanged) {
    int pipe_fds[2];
    // The pipe stands in for standard output, so the test can read back exactly which bytes the
    // write sent to the host.
    ASSERT_EQ(pipe(pipe_fds), 0);
    const int saved = dup(1);
    dup2(pipe_fds[1], 1);
    // A NUL, line ends, an escape and a byte above 127: bytes that text handling might drop,
    // expand or convert.
    const char bytes[] = {'a', '\0', '\r', '\n', '\x1b', '\xff'};
    const long written = dos_write(STDOUT_HANDLE, bytes, sizeof bytes);
    // Standard output is put back before the first check on the result, since a failure message
    // would otherwise go into the pipe.
    dup2(saved, 1);
    close(saved);
    // With the write end closed here and its copy on descriptor 1 already replaced, a read from an
    // empty pipe reports the end instead of waiting for ever.
    close(pipe_fds[1]);
    char back[16];
    const ssize_t got = read(pipe_fds[0], back, sizeof back);
    close(pipe_fds[0]);
    EXPECT_EQ(written, 6);
    ASSERT_EQ(got, 6);
    EXPECT_EQ(std::memcmp(back, bytes, 6), 0);
}

TEST_F(files_fixture, a_size_limit_gives_a_short_write_count) {
    // The limit holds for a whole process, and lowering its hard value cannot be undone without
    // privilege. A child process keeps it away from the other tests.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writing beyond the limit raises this signal, which ends a process by default. Ignored,
        // it lets the write come back with an error that the layer can handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            1000, 1000
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        char block[4000];
        std::memset(block, 'z', sizeof block);
        const int h = dos_create("FULL.DAT", 0);
        if (h < 0) _exit(10);
        // The block is four times the limit, so 1,000 of the 4,000 bytes fit. The exit codes 10 to
        // 13 tell the parent which step failed.
        if (dos_write(h, block, 4000) != 1000) _exit(11);  // what fitted
        if (dos_write(h, block, 10) != 0) _exit(12);       // nothing more fits: 0, not an error
        // _exit leaves without running the destructors and exit handlers that the child inherited,
        // so the temporary directories stay for the parent to check.
        _exit(dos_close(h) == 0 ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(fs::file_size(root + "/FULL.DAT"), 1000u);
}

TEST_F(files_fixture, read_only_is_the_host_write_permission) {
    write("ro.txt", "keep");
    EXPECT_EQ(dos_get_attributes("RO.TXT") & ATTR_READ_ONLY, 0);
    ASSERT_EQ(dos_set_attributes("RO.TXT", ATTR_READ_ONLY | ATTR_ARCHIVE), 0);
    struct stat st {};
    ASSERT_EQ(stat((root + "/ro.txt").c_str(), &st), 0);
    // 0222 holds the write bits of owner, group and others; one of them left set would fail the
    // check.
    EXPECT_EQ(st.st_mode & 0222, 0u) << "every write bit cleared";
    EXPECT_EQ(dos_get_attributes("RO.TXT"), ATTR_READ_ONLY | ATTR_ARCHIVE);

    // As DOS: no writing open, no create over it, no delete (even for a privileged user).
    EXPECT_EQ(dos_open("RO.TXT", 1), -1);
    EXPECT_EQ(dos_open("RO.TXT", 2), -1);
    EXPECT_EQ(dos_create("RO.TXT", 0), -1);
    EXPECT_EQ(dos_delete("RO.TXT"), -1);
    const int r = dos_open("RO.TXT", 0);
    EXPECT_GE(r, 5);
    dos_close(r);
    // Four bytes are the "keep" written at the start, so the refused create did not truncate the
    // file first.
    EXPECT_EQ(fs::file_size(root + "/ro.txt"), 4u);

    ASSERT_EQ(dos_set_attributes("RO.TXT", ATTR_ARCHIVE), 0);
    ASSERT_EQ(stat((root + "/ro.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "the owner may write again";
    EXPECT_EQ(dos_get_attributes("RO.TXT"), ATTR_ARCHIVE);
    EXPECT_EQ(dos_delete("RO.TXT"), 0);

    // A file created read-only stays writable through its own handle.
    const int h = dos_create("MADE.RO", ATTR_READ_ONLY);
    ASSERT_GE(h, 5);
    EXPECT_EQ(dos_write(h, "abc", 3), 3);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(dos_get_attributes("MADE.RO"), ATTR_READ_ONLY | ATTR_ARCHIVE);
}

TEST_F(files_fixture, a_read_only_file_system_shows_its_files_read_only) {
    const test_mount disk("tmpfs", "size=64k,mode=0755");
    if (!disk.mounted()) GTEST_SKIP() << "not root: cannot mount a file system";
    // The file has to be written before the next step, which turns the whole file system
    // read-only.
    std::ofstream(disk.path() + "/w.txt") << "data";
    ASSERT_EQ(mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    // The layer reads the drive map from this variable in init_drives, so the new drive E exists
    // only after both calls. C keeps its directory in the new map.
    setenv("AMBL_DRIVES", ("C=" + root + ",E=" + disk.path()).c_str(), 1);
    init_drives();
    EXPECT_EQ(dos_get_attributes("E:\\W.TXT") & ATTR_READ_ONLY, ATTR_READ_ONLY)
        << "write bits set, but nobody may write";
    EXPECT_EQ(dos_open("E:\\W.TXT", 2), -1);
    EXPECT_EQ(dos_create("E:\\W.TXT", 0), -1);
    // The write bits are set already, so changing the mode could not help: the obstacle is the
    // file system, and the request has to report failure.
    EXPECT_EQ(dos_set_attributes("E:\\W.TXT", ATTR_ARCHIVE), -1) << "read-only cannot be lifted";
    const int h = dos_open("E:\\W.TXT", 0);
    EXPECT_GE(h, 5);
    dos_close(h);
}

TEST_F(files_fixture, directories_show_the_directory_bit) {
    fs::create_directory(root + "/sub");
    // As DOS makes directories: no archive bit unless one is stored.
    EXPECT_EQ(dos_get_attributes("SUB"), ATTR_DIRECTORY);
    // Passing the directory bit back for a directory is accepted, so a caller can hand in the
    // value that it read.
    EXPECT_EQ(dos_set_attributes("SUB", ATTR_DIRECTORY), 0) << "the directory bit is the host's";
    EXPECT_EQ(dos_get_attributes("SUB") & ATTR_DIRECTORY, ATTR_DIRECTORY);
    EXPECT_EQ(dos_get_attributes("NONE"), -1);
}

TEST_F(files_fixture, hidden_system_and_archive_live_in_user_dosattrib) {
    if (!xattrs_work(root)) GTEST_SKIP() << "no user extended attributes on " << root;
    write("plain.txt");
    write(".profile");
    write("foreign.txt");
    write("system.txt");
    write("upper.txt");

    // Without a stored value: archive set, hidden only for dot names.
    EXPECT_EQ(dos_get_attributes("PLAIN.TXT"), ATTR_ARCHIVE);
    // The dot file is addressed by its shown DOS name, which is looked up and not written out
    // here.
    const std::string dot_name = dos_name_of(".profile");
    ASSERT_FALSE(dot_name.empty());
    EXPECT_EQ(dos_get_attributes(dot_name.c_str()), ATTR_HIDDEN | ATTR_ARCHIVE);
    EXPECT_EQ(stored_text(root + "/plain.txt"), "<none>") << "reading stores nothing";

    // Set and read back in the text form file servers read.
    ASSERT_EQ(dos_set_attributes("PLAIN.TXT", ATTR_HIDDEN | ATTR_ARCHIVE), 0);
    // 0x20 for archive and 0x02 for hidden, written as hex text without a terminating NUL.
    EXPECT_EQ(stored_text(root + "/plain.txt"), "0x22");
    EXPECT_EQ(dos_get_attributes("PLAIN.TXT"), ATTR_HIDDEN | ATTR_ARCHIVE);
    ASSERT_EQ(dos_set_attributes("PLAIN.TXT", 0), 0);
    // A zero has to be stored as well. With no value the default applies, and the file would read
    // as archive again.
    EXPECT_EQ(stored_text(root + "/plain.txt"), "0x0");
    EXPECT_EQ(dos_get_attributes("PLAIN.TXT"), 0) << "archive cleared";

    // A value written by another program in our form is read; upper-case hex too.
    ASSERT_EQ(setxattr((root + "/system.txt").c_str(), "user.DOSATTRIB", "0x4", 3, 0), 0);
    EXPECT_EQ(dos_get_attributes("SYSTEM.TXT"), ATTR_SYSTEM);
    ASSERT_EQ(setxattr((root + "/upper.txt").c_str(), "user.DOSATTRIB", "0X26", 4, 0), 0);
    EXPECT_EQ(dos_get_attributes("UPPER.TXT"), ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE);

    // A binary record cut short counts as none until we set one.
    const char binary[] = {'\0', '\0', '\x04', '\0', '\x04', '\0', '\x02', '\0'};
    // The value does not start as hex text does. It is ignored, which leaves the default archive
    // bit, and the next set replaces it with text.
    ASSERT_EQ(setxattr((root + "/foreign.txt").c_str(), "user.DOSATTRIB", binary, sizeof binary, 0),
              0);
    EXPECT_EQ(dos_get_attributes("FOREIGN.TXT"), ATTR_ARCHIVE);
    ASSERT_EQ(dos_set_attributes("FOREIGN.TXT", ATTR_SYSTEM | ATTR_ARCHIVE), 0);
    EXPECT_EQ(stored_text(root + "/foreign.txt"), "0x24");

    // A dot name is shown again when its hidden bit is cleared.
    ASSERT_EQ(dos_set_attributes(dot_name.c_str(), ATTR_ARCHIVE), 0);
    EXPECT_EQ(dos_get_attributes(dot_name.c_str()), ATTR_ARCHIVE);

    // Read-only together with stored bits: both kept, and both cleared again.
    ASSERT_EQ(dos_set_attributes("PLAIN.TXT", ATTR_READ_ONLY | ATTR_HIDDEN), 0);
    EXPECT_EQ(dos_get_attributes("PLAIN.TXT"), ATTR_READ_ONLY | ATTR_HIDDEN);
    ASSERT_EQ(dos_set_attributes("PLAIN.TXT", ATTR_ARCHIVE), 0);
    EXPECT_EQ(dos_get_attributes("PLAIN.TXT"), ATTR_ARCHIVE);

    // Create over a hidden file gives it the attributes asked for, archive set.
    const int h = dos_create("PLAIN.TXT", 0);
    ASSERT_GE(h, 5);
    dos_close(h);
    EXPECT_EQ(dos_get_attributes("PLAIN.TXT"), ATTR_ARCHIVE);
    const int hidden = dos_create("NEWHID.TXT", ATTR_HIDDEN);
    ASSERT_GE(hidden, 5);
    dos_close(hidden);
    EXPECT_EQ(dos_get_attributes("NEWHID.TXT"), ATTR_HIDDEN | ATTR_ARCHIVE);
}

TEST_F(files_fixture, hex_text_values_are_read_and_damaged_values_count_as_none) {
    if (!xattrs_work(root)) GTEST_SKIP() << "no user extended attributes on " << root;
    struct value_case {
        std::string value;
        int attributes;  // what the file then reads as
    };
    // A value that can be read replaces the default altogether, so "0x10" gives 0 without the
    // archive bit. A damaged one leaves the default: "22" lacks the 0x prefix, "0x2g" has a bad
    // digit and "0x123456789" has nine digits where 32 bits take eight.
    const value_case cases[] = {
        {"0x22", ATTR_HIDDEN | ATTR_ARCHIVE},
        {std::string("0x6\0", 4), ATTR_HIDDEN | ATTR_SYSTEM},  // with a terminating NUL
        {"0x10", 0},  // the directory bit is the host's: nothing else set
        {"0x00000004", ATTR_SYSTEM},
        {std::string("\0\0\x04\0", 4), ATTR_ARCHIVE},  // a record cut short: none stored
        {"0x", ATTR_ARCHIVE},
        {"0x2g", ATTR_ARCHIVE},
        {"22", ATTR_ARCHIVE},
        {"0x123456789", ATTR_ARCHIVE},  // more than 32 bits
        {" 0x2", ATTR_ARCHIVE},
    };
    write("v.txt");
    const std::string path = root + "/v.txt";
    for (const value_case& c : cases) {
        // The size comes from the string object, so values with NUL bytes inside are stored whole.
        // Flags of 0 create the attribute or replace the one from the case before.
        ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", c.value.data(), c.value.size(), 0), 0);
        EXPECT_EQ(dos_get_attributes("V.TXT"), c.attributes) << c.value;
    }
}

TEST_F(files_fixture, stored_bits_are_refused_where_the_file_system_has_none) {
    // ramfs keeps no extended attributes; without the right to mount, a writable file system
    // of this machine that keeps none, if there is one.
    const test_mount ramfs("ramfs", "mode=0755");
    std::string dir = ramfs.mounted() ? ramfs.path() : std::string();
    // Declared outside the loop, so that a directory made inside it lasts until the end of the
    // test.
    std::optional<temp_dir> found_dir;
    for (const char* candidate : {"/dev/shm", "/run/shm", "/run/lock"}) {
        // Also ends the loop at once when ramfs could be mounted, since dir is then set already.
        if (!dir.empty()) break;
        struct stat st {};
        // A candidate has to exist, be writable and fail the probe; the test then works in a
        // temporary directory inside it and not in the shared directory itself.
        if (stat(candidate, &st) == 0 && access(candidate, W_OK) == 0 && !xattrs_work(candidate))
            dir = found_dir.emplace(candidate).path();
    }
    if (dir.empty())
        GTEST_SKIP() << "not root (cannot mount ramfs), and every writable file system here "
                        "keeps user extended attributes";
    ASSERT_FALSE(xattrs_work(dir));
    std::ofstream(dir + "/f.txt") << "x";
    std::ofstream(dir + "/ro.txt") << "old";
    // Drive E is the directory without extended attributes, while C keeps the fixture's own root.
    setenv("AMBL_DRIVES", ("C=" + root + ",E=" + dir).c_str(), 1);
    init_drives();
    EXPECT_EQ(dos_get_attributes("E:\\F.TXT"), ATTR_ARCHIVE) << "the default, nothing stored";
    EXPECT_EQ(dos_set_attributes("E:\\F.TXT", ATTR_ARCHIVE), 0)
        << "the default needs nothing stored";
    // Read-only needs no stored value, because it is the host's write permission. That is why it
    // works here while hidden and system do not.
    EXPECT_EQ(dos_set_attributes("E:\\F.TXT", ATTR_READ_ONLY | ATTR_ARCHIVE), 0);
    EXPECT_EQ(dos_get_attributes("E:\\F.TXT"), ATTR_READ_ONLY | ATTR_ARCHIVE);
    EXPECT_EQ(dos_set_attributes("E:\\F.TXT", ATTR_ARCHIVE), 0);
    EXPECT_EQ(dos_set_attributes("E:\\F.TXT", ATTR_HIDDEN | ATTR_ARCHIVE), -1);
    EXPECT_EQ(dos_set_attributes("E:\\F.TXT", ATTR_SYSTEM | ATTR_ARCHIVE), -1);
    EXPECT_EQ(dos_set_attributes("E:\\F.TXT", 0), -1) << "a cleared archive bit cannot be kept";
    EXPECT_EQ(dos_get_attributes("E:\\F.TXT"), ATTR_ARCHIVE) << "and nothing pretends it was";
    EXPECT_EQ(dos_create("E:\\H.TXT", ATTR_HIDDEN), -1);
    // A create whose attributes cannot be kept must leave no new file behind.
    EXPECT_FALSE(fs::exists(dir + "/H.TXT"));
    EXPECT_EQ(dos_create("E:\\F.TXT", ATTR_SYSTEM), -1);
    EXPECT_EQ(read_file(dir + "/f.txt"), "x") << "refused before it was truncated";

    // Clearing every bit of a read-only file still lifts read-only, the host's own bit, so that
    // a create over it (which clears the attributes first) works here too.
    ASSERT_EQ(dos_set_attributes("E:\\RO.TXT", ATTR_READ_ONLY | ATTR_ARCHIVE), 0);
    // The request fails because the cleared archive bit cannot be stored, yet it still has an
    // effect: the next check finds read-only gone and archive still shown.
    EXPECT_EQ(dos_set_attributes("E:\\RO.TXT", 0), -1);
    EXPECT_EQ(dos_get_attributes("E:\\RO.TXT"), ATTR_ARCHIVE);
    const int h = dos_create("E:\\RO.TXT", 0);
    ASSERT_GE(h, 5);
    EXPECT_EQ(dos_write(h, "new", 3), 3);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(read_file(dir + "/ro.txt"), "new");
}

TEST_F(files_fixture, a_full_disk_gives_a_short_write_count) {
    const test_mount small("tmpfs", "size=64k,mode=0755");
    if (!small.mounted()) GTEST_SKIP() << "not root: cannot mount a small file system";
    setenv("AMBL_DRIVES", ("C=" + root + ",E=" + small.path()).c_str(), 1);
    init_drives();
    // About three times the 64 KiB that the file system holds, so the write has to stop part of
    // the way.
    const std::vector<char> block(200000, 'q');
    const int h = dos_create("E:\\FULL.DAT", 0);
    ASSERT_GE(h, 5);
    const long first = dos_write(h, block.data(), static_cast<unsigned>(block.size()));
    EXPECT_GT(first, 0);
    EXPECT_LT(first, static_cast<long>(block.size())) << "what fitted, not the whole block";
    EXPECT_EQ(dos_write(h, block.data(), 10), 0) << "nothing more fits: 0, not an error";
    EXPECT_EQ(dos_close(h), 0);
    // The count returned has to be what the file really holds, or a program would go on from the
    // wrong position.
    EXPECT_EQ(fs::file_size(small.path() + "/FULL.DAT"), static_cast<std::uintmax_t>(first));
}

TEST_F(files_fixture, file_handles_are_closed_for_child_programs) {
    write("open.txt");
    const int opened = dos_open("OPEN.TXT", 0);
    const int created = dos_create("MADE.TXT", 0);
    ASSERT_GE(opened, 5);
    ASSERT_GE(created, 5);
    // Every host descriptor on one of the two files is closed on exec.
    int seen = 0;
    // The host descriptors behind the DOS handles are not visible here, so they are found by
    // looking at what each open descriptor of this process points to.
    for (const auto& link : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(link.path(), error);
        // The names are compared in their host spelling: the first file was made in lower case,
        // the second by the layer as passed. A link that cannot be read is passed over.
        if (error || (target.filename() != "open.txt" && target.filename() != "MADE.TXT")) continue;
        const int fd = std::stoi(link.path().filename().string());
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
        ++seen;
    }
    // Without this count the test would also pass if the loop had matched no descriptor at all.
    EXPECT_EQ(seen, 2);
    dos_close(opened);
    dos_close(created);
}

TEST_F(files_fixture, a_store_the_host_refuses_fails_the_request) {
    if (!xattrs_work(root)) GTEST_SKIP() << "no user extended attributes on " << root;
    write("fixed.txt");
    const std::string path = root + "/fixed.txt";
    // An immutable file takes no new extended attribute, whoever asks.
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool readable_flags = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_IMMUTABLE_FL;
    // The old flags must have been read before new ones are written. Setting this flag takes a
    // privilege and a file system that supports it, so a refusal skips the test.
    if (!readable_flags || ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
        close(fd);
        GTEST_SKIP() << "cannot mark a file immutable here";
    }
    // The results are only collected here and checked after the flag is cleared again, since a
    // file that is still immutable could not be deleted with its directory.
    const int hidden = dos_set_attributes("FIXED.TXT", ATTR_HIDDEN | ATTR_ARCHIVE);
    const int system = dos_set_attributes("FIXED.TXT", ATTR_SYSTEM);
    const std::string text = stored_text(path);
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
    EXPECT_EQ(hidden, -1);
    EXPECT_EQ(system, -1);
    EXPECT_EQ(text, "<none>");
}

TEST_F(files_fixture, times_round_trip_in_local_time) {
    const int h = dos_create("STAMP.TXT", 0);
    ASSERT_GE(h, 5);
    // 15 June 2021, 13:45:30.
    const std::uint16_t time = (13 << 11) | (45 << 5) | 15;
    // Years since 1980 from bit 9, the month from bit 5 and then the day: 20992 + 192 + 15 =
    // 21199.
    const std::uint16_t date = ((2021 - 1980) << 9) | (6 << 5) | 15;
    EXPECT_EQ(dos_set_file_time(h, time, date), 0);
    EXPECT_EQ(dos_close(h), 0);

    struct tm local {};
    // The host counts years from 1900 and months from 0, so 121 is 2021 and month 5 is June.
    local.tm_year = 121;
    local.tm_mon = 5;
    local.tm_mday = 15;
    local.tm_hour = 13;
    local.tm_min = 45;
    local.tm_sec = 30;
    // A negative value lets mktime work out whether summer time applies on that date in the local
    // zone.
    local.tm_isdst = -1;
    struct stat st {};
    ASSERT_EQ(stat((root + "/STAMP.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, mktime(&local));
    ASSERT_EQ(dos_find_first("STAMP.TXT", 0), 0);
    EXPECT_EQ(data().time, time);
    EXPECT_EQ(data().date, date);
    // No file was opened under handle 77, so there is nothing to set the time on.
    EXPECT_EQ(dos_set_file_time(77, time, date), -1);

    // Set before the data is written, the time is still what the file keeps
    // when it is closed (the copy engine does this under Concurrent PC DOS).
    const int early = dos_create("EARLY.TXT", 0);
    ASSERT_GE(early, 5);
    EXPECT_EQ(dos_set_file_time(early, time, date), 0);
    // On the host a write updates the modification time, so the time set before it would be lost
    // unless the layer applies it again afterwards.
    EXPECT_EQ(dos_write(early, "data", 4), 4);
    EXPECT_EQ(dos_close(early), 0);
    ASSERT_EQ(dos_find_first("EARLY.TXT", 0), 0);
    EXPECT_EQ(data().time, time);
    EXPECT_EQ(data().date, date);

    // Before 1980 DOS has no date: the earliest it has.
    write("old.txt");
    local = {};
    local.tm_year = 75;
    local.tm_mon = 2;
    local.tm_mday = 3;
    local.tm_isdst = -1;
    // The first entry leaves the access time alone; the second sets the modification time to 3
    // March 1975.
    const struct timespec old_times[2] = {{0, UTIME_OMIT}, {mktime(&local), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root + "/old.txt").c_str(), old_times, 0), 0);
    ASSERT_EQ(dos_find_first("OLD.TXT", 0), 0);
    // Year 0, month 1, day 1, which is 1 January 1980. The time of day becomes 0 too and is not
    // carried over from the old stamp.
    EXPECT_EQ(data().date, (1 << 5) | 1);
    EXPECT_EQ(data().time, 0);
}

TEST_F(files_fixture, a_time_set_on_a_handle_is_kept_through_writes_by_another) {
    // 9:30:00, as 18432 + 960 = 19392; the date below it is 2 March 2019.
    const std::uint16_t time = (9 << 11) | (30 << 5);
    const std::uint16_t date = ((2019 - 1980) << 9) | (3 << 5) | 2;
    const int stamped = dos_create("SHARED.TXT", 0);
    ASSERT_GE(stamped, 5);
    EXPECT_EQ(dos_set_file_time(stamped, time, date), 0);
    const int later_writer = dos_open("SHARED.TXT", 1);
    ASSERT_GE(later_writer, 5);
    EXPECT_EQ(dos_write(later_writer, "later", 5), 5);
    // The second handle is closed first and has changed the file since the time was set. The
    // stamped handle closes last, and its time is the one that has to remain.
    EXPECT_EQ(dos_close(later_writer), 0);
    EXPECT_EQ(dos_close(stamped), 0);
    ASSERT_EQ(dos_find_first("SHARED.TXT", 0), 0);
    EXPECT_EQ(data().time, time);
    EXPECT_EQ(data().date, date);
}

TEST_F(files_fixture, host_times_outside_the_dos_range_show_its_nearest_date) {
    struct time_case {
        int year, month, day, hour, minute, second;  // host modification time, local
        std::uint16_t date, time;                    // what DOS shows
    };
    constexpr std::uint16_t EARLIEST = (1 << 5) | 1;                    // 1 Jan 1980
    // 127 is the largest year that 7 bits hold, and 1980 + 127 = 2107.
    constexpr std::uint16_t LATEST_DATE = (127 << 9) | (12 << 5) | 31;  // 31 Dec 2107
    constexpr std::uint16_t LATEST_TIME = (23 << 11) | (59 << 5) | 29;  // 23:59:58
    // An odd second is rounded down: one second past midnight shows as time 0, and 23:59:59 shows
    // as 23:59:58. Outside the range both date and time go to the nearest end, so the year 2150
    // does not keep its 8 o'clock.
    const time_case cases[] = {
        {1960, 7, 1, 12, 0, 0, EARLIEST, 0},  // before the host's epoch
        {1979, 12, 31, 23, 59, 59, EARLIEST, 0},
        {1980, 1, 1, 0, 0, 1, EARLIEST, 0},  // two-second steps
        {1999, 12, 31, 23, 59, 58, (19 << 9) | (12 << 5) | 31, LATEST_TIME},
        {2107, 12, 31, 23, 59, 59, LATEST_DATE, LATEST_TIME},
        {2150, 6, 1, 8, 0, 0, LATEST_DATE, LATEST_TIME},  // past what 7 bits of year hold
    };
    write("when.txt");
    const std::string path = root + "/when.txt";
    for (const time_case& c : cases) {
        struct tm local {};
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        local.tm_isdst = -1;
        const struct timespec times[2] = {{0, UTIME_OMIT}, {mktime(&local), 0}};
        struct stat st {};
        // The time is read back and compared, because a file system may take the call and store a
        // different time. Such a case is passed over and not reported as a failure.
        if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0 || stat(path.c_str(), &st) != 0 ||
            st.st_mtime != times[1].tv_sec)
            continue;  // a time this file system cannot hold
        ASSERT_EQ(dos_find_first("WHEN.TXT", 0), 0);
        EXPECT_EQ(data().date, c.date) << c.year;
        EXPECT_EQ(data().time, c.time) << c.year;
    }
}

TEST_F(files_fixture, find_first_matches_masks_and_attribute_rules) {
    write("foo.c", "12345");
    write("bar.c");
    write("readme");
    write("long name.text");
    write(".hidden");
    fs::create_directory(root + "/sub");
    std::ofstream(root + "/sub/inner.c") << "x";
    const std::string hidden_name = dos_name_of(".hidden");
    const std::string long_name = dos_name_of("long name.text");

    using names = std::set<std::string>;
    EXPECT_EQ(found("*.C", 0), (names{"FOO.C", "BAR.C"}));
    EXPECT_EQ(found("?OO.*", 0), (names{"FOO.C"}));
    EXPECT_EQ(found("*", 0), (names{"README"})) << "no extension in the mask: names without one";
    // The attribute mask adds to the plain files and does not filter them: with 0 the hidden file
    // and SUB are missing, and the searches below add one kind or both.
    EXPECT_EQ(found("C:\\*.*", 0), (names{"FOO.C", "BAR.C", "README", long_name}));
    EXPECT_EQ(found("*.*", ATTR_HIDDEN),
              (names{"FOO.C", "BAR.C", "README", long_name, hidden_name}));
    EXPECT_EQ(found("*.*", ATTR_DIRECTORY), (names{"FOO.C", "BAR.C", "README", long_name, "SUB"}));
    // 0xFFF7 has all 16 bits set but the one for volume labels. With that bit alone, as in the
    // search for ATTR_VOLUME below, even plain files are not reported.
    EXPECT_EQ(found("*.*", 0xFFF7),
              (names{"FOO.C", "BAR.C", "README", long_name, "SUB", hidden_name}));
    EXPECT_EQ(found("\\*.*", ATTR_DIRECTORY).count("."), 0u) << "a drive's root has no . and ..";
    EXPECT_EQ(found("SUB\\*.*", ATTR_DIRECTORY), (names{".", "..", "INNER.C"}));
    EXPECT_EQ(found("SUB\\*.*", 0), (names{"INNER.C"}));
    EXPECT_EQ(found("*.X", 0), names{});
    EXPECT_EQ(found("*.*", ATTR_VOLUME), names{}) << "no volume labels on the host";
    EXPECT_EQ(found("NOPE\\*.*", 0), names{});

    // A plain name: the entry itself, by shown name or host name, with its data.
    ASSERT_EQ(dos_find_first("foo.c", 0), 0);
    EXPECT_STREQ(data().name, "FOO.C");
    // The braces make a copy, so that the macro refers to a plain integer and not to the field
    // inside the transfer area.
    EXPECT_EQ(std::uint32_t{data().size}, 5u);
    EXPECT_EQ(data().attr, ATTR_ARCHIVE);
    EXPECT_EQ(dos_find_next(), -1);
    // The host name finds the entry too, but the result carries the shown name.
    ASSERT_EQ(dos_find_first("long name.text", 0), 0);
    EXPECT_EQ(data().name, long_name);
    EXPECT_EQ(dos_find_first("SUB", 0), -1) << "a directory only when asked";
    ASSERT_EQ(dos_find_first("SUB", 0xFFF7), 0);
    EXPECT_EQ(data().attr, ATTR_DIRECTORY);
    ASSERT_EQ(dos_find_first("SUB\\..", 0xFFF7), 0);
    EXPECT_STREQ(data().name, "..");
    EXPECT_EQ(data().attr, ATTR_DIRECTORY);
    EXPECT_EQ(dos_find_first(hidden_name.c_str(), 0), -1);
    EXPECT_EQ(dos_find_first(hidden_name.c_str(), ATTR_HIDDEN), 0);

    // Two transfer areas keep two searches apart.
    alignas(8) std::uint8_t second[128] = {};
    ASSERT_EQ(dos_find_first("*.C", 0), 0);
    // Copied into a string, because the next find on this transfer area overwrites the name.
    const std::string first_of_one = data().name;
    // The second search starts and ends in an area of its own. After the switch back, the first
    // must go on with the other of its two matches and not start again or take over the end of the
    // second.
    dos_set_dta(second);
    ASSERT_EQ(dos_find_first("SUB\\*.C", 0), 0);
    EXPECT_EQ(dos_find_next(), -1);
    dos_set_dta(area);
    ASSERT_EQ(dos_find_next(), 0);
    EXPECT_NE(std::string(data().name), first_of_one);
    EXPECT_EQ(dos_find_next(), -1);
}

TEST_F(files_fixture, a_search_for_names_finds_what_the_full_search_finds) {
    write("foo.c", "12345");
    write(".hidden");
    write("long name.text");
    fs::create_directory(root + "/sub");
    fs::create_directory(root + "/target");
    std::ofstream(root + "/sub/inner.c") << "x";
    // One link to a directory, one to a file and one to nothing. They check that both kinds of
    // search treat links alike, including the directory bit of the one that leads to a directory.
    fs::create_directory_symlink(root + "/target", root + "/dirlink");
    fs::create_symlink(root + "/foo.c", root + "/filelink");
    fs::create_symlink(root + "/nothing", root + "/dangling");
    // Every entry but labels, in the same order, with the directory bit alone.
    const auto listed = [&](const char* path, bool names_only) {
        std::vector<std::pair<std::string, int>> entries;
        for (int r = names_only ? dos_find_first_names(path)
                                : dos_find_first(path, ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY);
             r == 0; r = dos_find_next()) {
            // Just the directory bit is kept for the comparison, since the search for names does
            // not fill in the other attributes or the size.
            entries.emplace_back(data().name, data().attr & ATTR_DIRECTORY);
            if (names_only) {
                EXPECT_EQ(data().attr & ~ATTR_DIRECTORY, 0) << data().name;
                EXPECT_EQ(std::uint32_t{data().size}, 0u) << data().name;
            }
        }
        return entries;
    };
    for (const char* path : {"*.*", "SUB\\*.*", "*.C", "NOPE\\*.*"}) {
        SCOPED_TRACE(path);
        // The lists are vectors, so the order of the entries is compared as well as their names.
        // For the path that does not exist both are empty.
        EXPECT_EQ(listed(path, true), listed(path, false));
    }
    // FOO.C, the hidden file, the long name, SUB, TARGET and the two links that lead somewhere.
    EXPECT_EQ(listed("*.*", true).size(), 7u) << "the dangling link is not listed";
}

TEST_F(files_fixture, rename_moves_within_a_drive_only) {
    write("a.txt", "A");
    write("b.txt", "B");
    fs::create_directory(root + "/sub");
    EXPECT_EQ(dos_rename("A.TXT", "B.TXT"), -1) << "the name is taken";
    // A change of case alone is refused, because the new name already finds the file itself.
    EXPECT_EQ(dos_rename("A.TXT", "a.txt"), -1) << "the same name is taken as well";
    EXPECT_EQ(dos_rename("A.TXT", "D:\\A.TXT"), -1) << "no moves across drives";
    EXPECT_EQ(dos_rename("A.TXT", "NO\\A.TXT"), -1);
    EXPECT_EQ(dos_rename("MISSING", "NEW"), -1);
    EXPECT_EQ(dos_rename("A.TXT", "BAD*.TXT"), -1);
    EXPECT_EQ(dos_rename("SUB\\..", "X"), -1) << "dot names are not renamed";
    // The new name goes to the host in the case passed, while the old one is found in any case.
    EXPECT_EQ(dos_rename("A.TXT", "New.Txt"), 0);
    EXPECT_TRUE(fs::exists(root + "/New.Txt"));
    EXPECT_EQ(dos_rename("NEW.TXT", "sub\\moved.txt"), 0);
    EXPECT_TRUE(fs::exists(root + "/sub/moved.txt"));
    // Both paths are resolved before the move, so "SUB\.." in the target leads back to the root of
    // C.
    EXPECT_EQ(dos_rename("C:\\SUB\\MOVED.TXT", "C:\\SUB\\..\\BACK.TXT"), 0);
    EXPECT_TRUE(fs::exists(root + "/BACK.TXT"));
    EXPECT_EQ(dos_rename("SUB", "DIR2"), 0) << "directories rename too";
    EXPECT_TRUE(fs::is_directory(root + "/DIR2"));
}

TEST_F(files_fixture, sizes_saturate_at_32_bits_and_big_files_read_fully) {
    const std::string path = root + "/big.dat";
    // Ten bytes past 4 GiB, 4294967306, so that the end of the file lies beyond what 32 bits can
    // address.
    const off_t big = (off_t{1} << 32) + 10;
    {
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        if (ftruncate(fd, big) != 0) {
            close(fd);
            GTEST_SKIP() << "no room for a sparse 4 GiB file";
        }
        // Real data in the last four bytes of an otherwise empty file. The bytes before them read
        // as zeros, so finding the text proves that the position was right.
        ASSERT_EQ(pwrite(fd, "END!", 4, big - 4), 4);
        close(fd);
    }
    ASSERT_EQ(dos_find_first("BIG.DAT", 0), 0);
    // Cut to 32 bits the size would show as 10; the largest value is given instead.
    EXPECT_EQ(std::uint32_t{data().size}, 0xFFFFFFFFu);
    const int h = dos_open("BIG.DAT", 0);
    ASSERT_GE(h, 5);
    EXPECT_EQ(dos_seek(h, -4, 2), static_cast<long>(big - 4)) << "positions past 4 GiB";
    char tail[8] = {};
    // Eight bytes are asked for and four are left. The rest of the buffer stays zero and ends the
    // string for the comparison below.
    EXPECT_EQ(dos_read(h, tail, 8), 4);
    EXPECT_STREQ(tail, "END!");
    // A read that starts below 4 GiB goes on past it (reading all of it takes too long here).
    const long below = static_cast<long>((off_t{1} << 32) - 8);
    ASSERT_EQ(dos_seek(h, below, 0), below);
    std::vector<char> across(65520, 'x');
    EXPECT_EQ(dos_read(h, across.data(), 65520), 18) << "8 bytes below 4 GiB and 10 above";
    // 18 bytes were read and the text is the last four of them, so it starts at 14.
    EXPECT_EQ(std::string(across.data() + 14, 4), "END!");
    // The position has to stand at the real end of the file, past 4 GiB, and the read after it
    // then returns nothing.
    EXPECT_EQ(dos_seek(h, 0, 1), static_cast<long>(big));
    EXPECT_EQ(dos_read(h, across.data(), 65520), 0);
    dos_close(h);
}
