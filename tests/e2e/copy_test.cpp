// C and M end to end: copies in real temporary drives, with the refusals,
// attributes, times, block sizes and failures that the copy engine handles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/e2e_support.h"

namespace {

// The file table takes 32,784 bytes of the pool, so the copy buffer gets 4,096.
constexpr int BUFFER = 4096;
const std::string SMALL_POOL = std::to_string(32784 + BUFFER);

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::time_t mtime_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

using e2e::names_in;

// The host path of name in dir, whatever case the program gave it.
std::string found_in(const std::string& dir, const std::string& name) {
    for (const std::string& candidate : names_in(dir)) {
        if (candidate.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size(); ++i)
            same = same && std::toupper(static_cast<unsigned char>(candidate[i])) ==
                               std::toupper(static_cast<unsigned char>(name[i]));
        if (same) return dir + "/" + candidate;
    }
    return dir + "/" + name + ".missing";
}

std::string pattern(std::size_t length, char seed) {
    std::string bytes(length, 0);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(seed + i * 31 + i / 251);
    return bytes;
}

// 14 January 1991, 10:20:30 UTC: even seconds survive DOS's 2-second times.
std::time_t old_time() {
    return e2e::utc_time(1991, 1, 14, 10, 20, 30);
}

void set_mtime(const std::string& path, std::time_t when) {
    ASSERT_TRUE(e2e::set_time(path, when)) << path;
}

// The hidden, system and archive bits the host layer keeps for a file; a file
// without stored bits has the archive bit alone.
int kept_attributes(const std::string& path) {
    char value[32] = {};
    const ssize_t length = ::getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    if (length <= 0) return 0x20;
    return static_cast<int>(std::strtol(value, nullptr, 16)) & 0x26;
}

// Free kilobytes of the file system holding path.
long free_kilobytes(const std::string& path) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) return -1;
    return static_cast<long>(fs.f_bavail * fs.f_frsize / 1024);
}

pty_options session(const temp_dir& c, const temp_dir* d = nullptr) {
    pty_options options = e2e::session_in(c);
    if (d != nullptr) e2e::add_drive(options, 'D', d->path());
    return options;
}

// The entry line of a file of drive C, as the listing shows its name.
std::string shown(const char* name8_ext) {
    return std::string("C:") + name8_ext;
}

// Types the C command with a destination and waits for the entry line again.
void copy_to(pty_session& s, const std::string& destination, const std::string& entry) {
    s.send("C");
    ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
    s.send(destination + "\r");
    ASSERT_TRUE(s.expect(entry)) << s.transcript();
}

// A.TXT, B.TXT and C.TXT, holding their own letter in lower case.
void three_files(const temp_dir& c) {
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
        c.write(name, std::string(1, static_cast<char>(std::tolower(name[0]))));
}

void quit(pty_session& s) {
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(copy_command, refuses_the_source_itself_under_any_name) {
    // Larger than the copy buffer: the source is still being read when the
    // destination is created, so a copy onto itself would lose its tail.
    temp_dir c;
    const std::string contents = pattern(3 * BUFFER + 100, 'o');
    const std::string source = c.write("A.TXT", contents);
    ASSERT_EQ(::link(source.c_str(), (c.path() + "/LINK.TXT").c_str()), 0);
    ASSERT_EQ(::symlink("A.TXT", (c.path() + "/SYM.TXT").c_str()), 0);
    ASSERT_EQ(::symlink(".", (c.path() + "/LOOP").c_str()), 0);
    const auto before = names_in(c.path());
    pty_options options = session(c);
    options.env["AMBL_MEMORY"] = SMALL_POOL;
    pty_session s(options);
    ASSERT_TRUE(s.expect(shown("A       .TXT")));
    struct refusal {
        const char* typed;
        const char* reported;
    };
    const refusal cases[] = {
        {"A.TXT", "A.TXT"},
        {"a.txt", "a.txt"},
        {"c:A.tXt", "c:A.tXt"},
        {"C:\\a.TXT", "C:\\a.TXT"},
        {".", ".\\A.TXT"},
        {"C:", "C:A.TXT"},
        {"C:\\", "C:\\A.TXT"},
        {"LINK.TXT", "LINK.TXT"},  // a hard link
        {"sym.txt", "sym.txt"},
        {"LOOP", "LOOP\\A.TXT"},  // a linked directory
        {"loop\\..\\A.TXT", "loop\\..\\A.TXT"},
    };
    for (const refusal& r : cases) {
        SCOPED_TRACE(r.typed);
        copy_to(s, r.typed, shown("A       .TXT"));
    }
    quit(s);
    std::string all = s.transcript();
    for (const refusal& r : cases) {
        EXPECT_NE(all.find(std::string("\a\r\nFile \"") + r.reported + "\" NOT COPIED\r\n"),
                  std::string::npos)
            << r.typed;
    }
    EXPECT_TRUE(read_file(source) == contents) << "the source changed";
    EXPECT_EQ(names_in(c.path()), before);
}

TEST(copy_command, copies_blocks_times_and_attributes) {
    temp_dir c, d;
    const std::string empty = c.write("EMPTY.TXT", "");
    const std::string exact = c.write("EXACT.BIN", pattern(BUFFER, 'e'));
    const std::string multi = c.write("MULTI.BIN", pattern(3 * BUFFER + 100, 'm'));
    const std::string locked_source = c.write("RO.TXT", "read-only source");
    const std::string source = c.write("SRC.TXT", "new contents for a locked file");
    for (const std::string& path : {empty, exact, multi, locked_source, source})
        set_mtime(path, old_time());
    ASSERT_EQ(::chmod(locked_source.c_str(), 0444), 0);
    const std::string locked = d.write("LOCKED.TXT", "old locked contents, longer than the new");
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);

    pty_options options = session(c, &d);
    options.env["AMBL_MEMORY"] = SMALL_POOL;
    pty_session s(options);
    ASSERT_TRUE(s.expect(shown("EMPTY   .TXT")));
    s.send("?");
    ASSERT_TRUE(s.expect("  4K used for memory buffer."));  // the block size this test assumes
    copy_to(s, "D:E.TXT", shown("EMPTY   .TXT"));
    s.send(" ");
    copy_to(s, "D:", shown("EXACT   .BIN"));
    s.send(" ");
    copy_to(s, "d:\\multi.bin", shown("MULTI   .BIN"));
    s.send(" ");
    copy_to(s, "D:\\", shown("RO      ."));  // the T is highlighted: read-only
    s.send(" ");
    copy_to(s, "D:LOCKED.TXT", shown("SRC     .TXT"));
    quit(s);
    EXPECT_EQ(s.transcript().find("NOT COPIED"), std::string::npos);

    struct copied {
        const char* name;
        std::string from;
        bool read_only;
    };
    const copied results[] = {
        {"E.TXT", empty, false},         {"EXACT.BIN", exact, false}, {"MULTI.BIN", multi, false},
        {"RO.TXT", locked_source, true},  // a read-only source gives a read-only copy
        {"LOCKED.TXT", source, true},     // an existing read-only destination stays read-only
    };
    for (const copied& r : results) {
        SCOPED_TRACE(r.name);
        const std::string path = found_in(d.path(), r.name);
        ASSERT_TRUE(exists(path));
        EXPECT_TRUE(read_file(path) == read_file(r.from)) << "the copy differs";
        EXPECT_EQ(mtime_of(path), old_time());
        EXPECT_EQ((mode_of(path) & 0222) == 0, r.read_only);
    }
}

// Under Concurrent PC DOS the date and time are set before the data is
// written; the copy still keeps them.
TEST(copy_command, the_time_set_before_the_data_stays_under_concurrent) {
    temp_dir c, d;
    const std::string multi = c.write("MULTI.BIN", pattern(3 * BUFFER + 100, 'm'));
    set_mtime(multi, old_time());
    pty_options options = session(c, &d);
    options.env["AMBL_MEMORY"] = SMALL_POOL;
    options.env["OS"] = "CPCDOS 3.1";
    pty_session s(options);
    ASSERT_TRUE(s.expect("MULTI   .BIN"));
    copy_to(s, "D:", "MULTI   .BIN");
    quit(s);
    const std::string path = found_in(d.path(), "MULTI.BIN");
    ASSERT_TRUE(exists(path));
    EXPECT_TRUE(read_file(path) == read_file(multi)) << "the copy differs";
    EXPECT_EQ(mtime_of(path), old_time());
}

TEST(copy_command, keeps_or_takes_attributes_and_sets_the_archive_bit) {
    temp_dir c, d, outside;
    const std::string hidden = c.write("HID.TXT", "hidden source");
    const std::string plain = c.write("PLAIN.TXT", "plain source");
    const std::string old = d.write("OLD.TXT", "an old system file, longer than its new contents");
    const std::string kept = d.write("KEEP.TXT", "an old plain file");
    if (!e2e::set_dos_attributes(hidden, "0x2") || !e2e::set_dos_attributes(old, "0x4"))
        GTEST_SKIP() << "no user attributes on this file system";
    // With room enough the old destination is truncated in place, not deleted:
    // a second name of it sees the new contents.
    const std::string alias = outside.path() + "/ALIAS.TXT";
    ASSERT_EQ(::link(old.c_str(), alias.c_str()), 0);

    pty_session s(session(c, &d));
    ASSERT_TRUE(s.expect(shown("HID     ")));
    copy_to(s, "D:", shown("HID     "));
    copy_to(s, "D:KEEP.TXT", shown("HID     "));
    s.send(" ");
    ASSERT_TRUE(s.expect(shown("PLAIN   .TXT")));
    copy_to(s, "D:OLD.TXT", shown("PLAIN   .TXT"));
    quit(s);
    EXPECT_EQ(s.transcript().find("\a"), std::string::npos);

    struct attributes_case {
        const char* name;
        const std::string& from;
        int bits;  // hidden 0x02, system 0x04, archive 0x20
    };
    const attributes_case cases[] = {
        {"HID.TXT", hidden, 0x22},   // a new copy takes the source's bits, archive added
        {"KEEP.TXT", hidden, 0x20},  // an existing destination keeps its own
        {"OLD.TXT", plain, 0x24},
    };
    for (const attributes_case& ac : cases) {
        SCOPED_TRACE(ac.name);
        const std::string path = found_in(d.path(), ac.name);
        EXPECT_EQ(read_file(path), read_file(ac.from));
        EXPECT_EQ(kept_attributes(path), ac.bits);
    }
    EXPECT_EQ(read_file(alias), "plain source");
}

TEST(copy_command, a_shortage_deletes_the_old_destination_first_when_that_makes_room) {
    temp_dir c, host;
    e2e::small_disk disk(host, 64);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string fresh = pattern(48 * 1024, 'n');
    c.write("NEW.BIN", fresh);
    c.write("HUGE.BIN", pattern(100 * 1024, 'h'));
    const std::string old = host.write("disk/OLD.BIN", pattern(40 * 1024, 'o'));
    ASSERT_EQ(::chmod(old.c_str(), 0444), 0);
    ASSERT_LT(free_kilobytes(disk.path()), 48);
    pty_options options = session(c);
    e2e::add_drive(options, 'D', disk.path());
    pty_session s(options);
    ASSERT_TRUE(s.expect(shown("HUGE    .BIN")));

    // The old destination's space counts as free: it is deleted, and the copy
    // made in its place keeps its read-only mark.
    s.send(" ");
    ASSERT_TRUE(s.expect(shown("NEW     .BIN")));
    copy_to(s, "D:OLD.BIN", shown("NEW     .BIN"));
    EXPECT_TRUE(read_file(old) == fresh) << "the copy differs";
    EXPECT_EQ(mode_of(old) & 0222, 0u);

    // Too large even without the old destination: it stays as it was.
    s.send(" ");
    ASSERT_TRUE(s.expect(shown("HUGE    .BIN")));
    copy_to(s, "D:OLD.BIN", shown("HUGE    .BIN"));
    EXPECT_TRUE(read_file(old) == fresh) << "the old destination changed";
    const std::string no_space = "\a\r\nInsufficient space left on D: (" +
                                 std::to_string(free_kilobytes(disk.path())) + "K)\r\n";
    EXPECT_NE(s.transcript().find(no_space), std::string::npos) << s.transcript();

    // An old destination that cannot be deleted (a directory) stops a mass copy.
    ASSERT_EQ(::mkdir((disk.path() + "/HUGE.BIN").c_str(), 0755), 0);
    s.send("T");
    ASSERT_TRUE(s.expect(shown("NEW     .BIN")));
    s.send("M");
    ASSERT_TRUE(s.expect("  Copy to drive? "));
    s.send("D:\r");
    ASSERT_TRUE(
        s.expect("Copying  --> C:HUGE    .BIN to D:HUGE.BIN\a\r\nCan't erase D:HUGE.BIN!\r\n"))
        << s.transcript();
    ASSERT_TRUE(s.expect(shown("NEW     .BIN")));
    quit(s);
    EXPECT_EQ(names_in(disk.path()), (std::vector<std::string>{"HUGE.BIN", "OLD.BIN"}));
}

TEST(copy_command, into_a_directory_and_into_the_browsed_directory) {
    temp_dir c;
    c.write("B.TXT", "bee");
    c.mkdir("SUB");
    pty_session s(session(c));
    ASSERT_TRUE(s.expect(shown("B       .TXT")));
    copy_to(s, "SUB\\", shown("B       .TXT"));
    // A new name in the browsed directory joins the table in name order: it is entry 1 now.
    copy_to(s, "a.txt", "   1. C:A       .TXT");
    s.send(" ");
    ASSERT_TRUE(s.expect("   2. C:B       .TXT"));
    s.send(" ");
    ASSERT_TRUE(s.expect("   3.  <SUB"));
    // C on a directory entry asks nothing and prints nothing.
    s.send("C");
    ASSERT_TRUE(s.expect("C\r\n   3.  <SUB"));
    quit(s);
    EXPECT_EQ(s.transcript().find("Can't copy"), std::string::npos);
    EXPECT_EQ(read_file(found_in(c.path() + "/SUB", "B.TXT")), "bee");
    EXPECT_EQ(read_file(found_in(c.path(), "A.TXT")), "bee");
}

TEST(copy_command, a_full_disk_leaves_no_partial_copy) {
    temp_dir c;
    const std::string big = c.write("BIG.BIN", pattern(3 * BUFFER + 100, 'b'));
    pty_options options = session(c);
    options.env["AMBL_MEMORY"] = SMALL_POOL;
    options.file_size_limit = BUFFER + 1000;  // the second block's write comes back short
    pty_session s(options);
    ASSERT_TRUE(s.expect(shown("BIG     .BIN")));
    copy_to(s, "OUT.BIN", shown("BIG     .BIN"));
    quit(s);
    EXPECT_NE(s.transcript().find("\a\r\nInsufficient space left on C: ("), std::string::npos);
    EXPECT_EQ(names_in(c.path()), std::vector<std::string>{"BIG.BIN"});
    EXPECT_TRUE(read_file(big) == pattern(3 * BUFFER + 100, 'b')) << "the source changed";
}

TEST(copy_command, a_source_that_cannot_be_read_is_not_copied) {
    // Reading a process's own memory at offset 0 fails: a read error, not an end of file.
    temp_dir c;
    pty_options options = session(c);
    e2e::add_drive(options, 'D', "/proc/self");
    options.args = {"D:MEM"};
    pty_session s(options);
    ASSERT_TRUE(s.expect("D:MEM     ."));
    s.send("C");
    ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
    s.send("C:OUT.BIN\r");
    ASSERT_TRUE(s.expect("\a\r\nCan't open file \"MEM\".\r\n"));
    ASSERT_TRUE(s.expect("D:MEM     ."));
    quit(s);
    EXPECT_TRUE(names_in(c.path()).empty());
}

TEST(mass_copy, copies_every_tagged_entry_and_marks_it_done) {
    temp_dir c, d;
    three_files(c);
    pty_session s(session(c, &d));
    ASSERT_TRUE(s.expect(shown("A       .TXT")));
    // With nothing tagged M asks and copies nothing.
    s.send("M");
    ASSERT_TRUE(s.expect("\r\n  Copy to drive? "));
    s.send("D:\r");
    ASSERT_TRUE(s.expect(shown("A       .TXT")));
    EXPECT_TRUE(names_in(d.path()).empty());
    s.send("T");
    ASSERT_TRUE(s.expect(shown("B       .TXT")));
    s.send(" ");
    ASSERT_TRUE(s.expect(shown("C       .TXT")));
    s.send("T");
    ASSERT_TRUE(s.expect(shown("A       .TXT")));
    s.send("M");
    ASSERT_TRUE(s.expect("  Copy to drive? "));
    s.send("D:\r");
    ASSERT_TRUE(s.expect("Copying  --> C:A       .TXT to D:A.TXT\r\n"));
    ASSERT_TRUE(s.expect("Copying  --> C:C       .TXT to D:C.TXT\r\n"));
    ASSERT_TRUE(s.expect(shown("A       .TXT      2K :#")));
    s.send("  ");
    ASSERT_TRUE(s.expect(shown("C       .TXT      2K :#")));
    quit(s);
    EXPECT_EQ(s.transcript().find("C:B       .TXT to"), std::string::npos);
    EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"A.TXT", "C.TXT"}));
}

TEST(mass_copy, refuses_paths_that_are_no_other_directory) {
    temp_dir c, d;
    c.write("A.TXT", "a");
    c.write("NOTDIR.TXT", "n");
    pty_session s(session(c, &d));
    ASSERT_TRUE(s.expect(shown("A       .TXT")));
    s.send("T");
    ASSERT_TRUE(s.expect(shown("NOTDIR  .TXT")));
    for (const char* path : {"NOTDIR.TXT", "NOSUCH", ".", "C:", "C:\\"}) {
        SCOPED_TRACE(path);
        s.send("M");
        ASSERT_TRUE(s.expect("  Copy to drive? "));
        s.send(std::string(path) + "\r");
        ASSERT_TRUE(s.expect(std::string("\a\r\n  Cannot copy to path \"") + path + "\"."));
        ASSERT_TRUE(s.expect(shown("NOTDIR  .TXT")));
    }
    quit(s);
    EXPECT_EQ(s.transcript().find("Copying"), std::string::npos);
    EXPECT_EQ(names_in(c.path()), (std::vector<std::string>{"A.TXT", "NOTDIR.TXT"}));
}

TEST(mass_copy, an_abandoning_error_stops_the_rest) {
    temp_dir c, d;
    three_files(c);
    d.mkdir("B.TXT");  // the create of D:B.TXT fails
    pty_session s(session(c, &d));
    ASSERT_TRUE(s.expect(shown("A       .TXT")));
    s.send("TTT");  // tags A, B and C and wraps round to A
    ASSERT_TRUE(s.expect(shown("A       .TXT      2K :*")));
    s.send("M");
    ASSERT_TRUE(s.expect("  Copy to drive? "));
    s.send("D:\r");
    ASSERT_TRUE(s.expect("Copying  --> C:B       .TXT to D:B.TXT"));
    ASSERT_TRUE(s.expect("\a\r\nCan't create file \"D:B.TXT\".\r\n"));
    ASSERT_TRUE(s.expect(shown("A       .TXT      2K :#")));
    s.send("  ");
    ASSERT_TRUE(s.expect(shown("C       .TXT      2K :*")));
    quit(s);
    EXPECT_EQ(s.transcript().find("C:C       .TXT to"), std::string::npos);
    EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

TEST(mass_copy, an_abort_key_stops_before_the_next_entry) {
    temp_dir c, d;
    three_files(c);
    pty_session s(session(c, &d));
    ASSERT_TRUE(s.expect(shown("A       .TXT")));
    s.send("TT");
    ASSERT_TRUE(s.expect(shown("C       .TXT")));
    s.send("M");
    ASSERT_TRUE(s.expect("  Copy to drive? "));
    s.send("D:\rx");  // the x is waiting when the loop polls for the first entry
    ASSERT_TRUE(s.expect("\r\n\a--Aborted--\r\n")) << s.transcript();
    ASSERT_TRUE(s.expect(shown("C       .TXT")));
    s.send(" ");
    ASSERT_TRUE(s.expect(shown("A       .TXT      2K :*")));  // still tagged, not done
    quit(s);
    EXPECT_EQ(s.transcript().find("Copying"), std::string::npos);
    EXPECT_TRUE(names_in(d.path()).empty());
}

TEST(squeeze_prompt, a_key_other_than_s_or_u_does_nothing) {
    temp_dir c;
    three_files(c);
    pty_session s(session(c));
    ASSERT_TRUE(s.expect(shown("A       .TXT")));
    s.send("T");
    ASSERT_TRUE(s.expect(shown("B       .TXT")));
    s.send("Q");
    ASSERT_TRUE(s.expect("  Squeeze or Unsqueeze? "));
    s.send("z");
    ASSERT_TRUE(s.expect("z\r\n   2. C:B       .TXT")) << s.transcript();
    quit(s);
    EXPECT_EQ(s.transcript().find("Copy to drive"), std::string::npos);
    EXPECT_EQ(names_in(c.path()), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
}

}  // namespace
