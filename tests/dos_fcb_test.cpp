// FCB services on real host directories: name parsing (29h), search with the
// directory-entry image (11h/12h) and delete of every match (13h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "dos/dos.h"
#include "dos/layer.h"
#include "support/mapped_drives.h"

namespace fs = std::filesystem;

namespace {

// What one search result holds.
struct found_entry {
    // Each field is copied out of the transfer area, because the next search result overwrites the
    // bytes there.
    int attr;
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t size;
    // The byte just before the image, counted from 1: a file on drive A gives 1, one on C gives 3.
    int drive;
};

// Drive A is a fresh temporary directory (the working directory), drive C another.
class fcb_fixture : public ::testing::Test {
   protected:
    // Search results arrive in the transfer area and not in the FCB. It must be set before the
    // first search, since the tests read their results straight from this fixture's own buffer.
    void SetUp() override { dos_set_dta(area); }
    void write(const std::string& name, const std::string& content = "x") {
        std::ofstream(root + "/" + name, std::ios::binary) << content;
    }
    // An extended FCB for a mask and attribute byte, drive byte 0.
    void extended(std::uint8_t* fcb, const char* mask, int attributes) {
        // 45 bytes are the 7-byte extended header followed by a 38-byte normal FCB. A caller's
        // buffer must be at least that long.
        std::memset(fcb, 0, 45);
        // This marker is what search() looks at to decide whether the results carry the 7-byte
        // header too.
        fcb[0] = 0xFF;
        fcb[6] = static_cast<std::uint8_t>(attributes);
        // The parser fills the drive byte at offset 7 and the name at 8 to 18. A mask without a
        // drive letter leaves drive byte 0, the current drive; "C:*.*" puts 3 there.
        dos_parse_name(mask, fcb + 7);
    }
    // The entries a search reports, by their 11-byte name.
    std::map<std::string, found_entry> search(std::uint8_t* fcb) {
        // Results with the same name fall together in the map, so the sizes the tests check are
        // counts of distinct names.
        std::map<std::string, found_entry> entries;
        // Offset of the drive byte in the transfer area: 7 behind an extended header, 0 for a
        // normal FCB. The directory entry starts one byte later.
        const int at = fcb[0] == 0xFF ? 7 : 0;
        for (int r = dos_search_first(fcb); r == 0; r = dos_search_next(fcb)) {
            const std::uint8_t* image = area + at + 1;
            found_entry entry{};
            entry.attr = image[11];
            entry.time = static_cast<std::uint16_t>(image[22] | image[23] << 8);
            entry.date = static_cast<std::uint16_t>(image[24] | image[25] << 8);
            // The bytes are stored lowest first: 70000 is 70 11 01 00 in hex, or 112 + 4352 +
            // 65536. The top byte is widened before its shift, because shifting a value of 80h or
            // more by 24 does not fit a signed int.
            entry.size = static_cast<std::uint32_t>(image[28] | image[29] << 8 | image[30] << 16) |
                         static_cast<std::uint32_t>(image[31]) << 24;
            entry.drive = area[at];
            entries[std::string(reinterpret_cast<const char*>(image), 11)] = entry;
            // The loop gives up at the 101st distinct name, so a test that expects more entries
            // has to run its own loop.
            if (entries.size() > 100) break;  // a search that never ends
        }
        return entries;
    }

    // Must stay ahead of root and other: members are initialised in the order they are declared,
    // and both are bound to what this object returns.
    mapped_drives drives{"AC"};
    const std::string& root = drives.root('A');
    const std::string& other = drives.root('C');
    // The longest result read here takes 40 bytes: 7 of header, the drive byte and a 32-byte
    // entry.
    std::uint8_t area[128] = {};
};

// One call of the parser. The result is 0 for a plain name, 1 when the name field holds wildcards
// and 0xFF for a drive that is not valid; 0xFF wins over 1, as "?:*.*" shows.
struct parse_case {
    const char* text;
    int result;
    int drive;
    // Eight characters of name and three of extension without the dot, both padded with blanks and
    // in upper case.
    const char* name;  // the 11-byte name field
    const char* rest;  // what is left unparsed
};

}  // namespace

TEST_F(fcb_fixture, parse_name_fills_drive_and_name_as_dos_does) {
    const parse_case cases[] = {
        {"*.*", 1, 0, "???????????", ""},
        {"", 0, 0, "           ", ""},
        {"readme.txt", 0, 0, "README  TXT", ""},
        {"a:\\x.c", 0, 1, "           ", "\\x.c"},
        {"A:X.C", 0, 1, "X       C  ", ""},
        {"C:*.COM", 1, 3, "????????COM", ""},
        {"DIR\\X.C", 0, 0, "DIR        ", "\\X.C"},
        {"B:X.C", 0xFF, 2, "X       C  ", ""},
        {"1:X", 0xFF, 0, "X          ", ""},
        {"?:*.*", 0xFF, 0, "???????????", ""},  // a drive byte of 0FFh would mark an extended FCB
        {"X?.C", 1, 0, "X?      C  ", ""},
        {"AB*CD.E*", 1, 0, "AB??????E??", ""},
        {"VERYLONGNAME.TEXT", 0, 0, "VERYLONGTEX", ""},
        // Leading blanks and tabs are skipped even without option bits, as DOS does; separators
        // are not (that is option bit 0), so they end an empty name.
        {"  name", 0, 0, "NAME       ", ""},
        {"\t x.c", 0, 0, "X       C  ", ""},
        {",name", 0, 0, "           ", ",name"},
        {";x", 0, 0, "           ", ";x"},
        {" \\x", 0, 0, "           ", "\\x"},
        {"a*b.c", 1, 0, "A???????C  ", ""},
        {"name.*", 1, 0, "NAME    ???", ""},
        {"x|y", 0, 0, "X          ", "|y"},
        {"x\x01y", 0, 0, "X          ", "\x01y"},
        {"A+B", 0, 0, "A          ", "+B"},
        {"A=B", 0, 0, "A          ", "=B"},
        {"A B", 0, 0, "A          ", " B"},
        {"A:B:C", 0, 1, "B          ", ":C"},
        {"X.C.D", 0, 0, "X       C  ", ".D"},
        {".", 0, 0, "           ", ""},
        {"$%-{}.~!#", 0, 0, "$%-{}   ~!#", ""},
    };
    for (const parse_case& c : cases) {
        std::uint8_t fcb[38];
        // A fill value that no case expects makes an untouched byte visible. Byte 12 is the first
        // one behind the drive byte and the 11 name bytes.
        std::memset(fcb, 0xEE, sizeof fcb);
        const char* rest = nullptr;
        EXPECT_EQ(dos_parse_name(c.text, fcb, &rest), c.result) << c.text;
        EXPECT_EQ(fcb[0], c.drive) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(fcb + 1), 11), c.name) << c.text;
        EXPECT_STREQ(rest, c.rest) << c.text;
        EXPECT_EQ(fcb[12], 0xEE) << "nothing past the name field is touched: " << c.text;
    }
}

TEST_F(fcb_fixture, search_synthesises_dot_entries_below_the_root_only) {
    write("one.c", "12345");
    fs::create_directory(root + "/sub");
    std::ofstream(root + "/sub/inner.txt") << "abc";

    std::uint8_t fcb[45];
    // 0x16 asks for hidden, system and directory entries together; the 0x06 used further down is
    // the same without the directory bit.
    extended(fcb, "*.*", 0x16);
    auto at_root = search(fcb);
    // ONE.C and SUB. A dot entry at the root would raise the count to 3 or more.
    EXPECT_EQ(at_root.size(), 2u);
    EXPECT_EQ(at_root.count(".          "), 0u);
    ASSERT_EQ(at_root.count("ONE     C  "), 1u);
    const found_entry one = at_root["ONE     C  "];
    EXPECT_EQ(one.attr, ATTR_ARCHIVE);
    EXPECT_EQ(one.size, 5u);
    EXPECT_EQ(one.drive, 1) << "the drive byte names drive A";
    EXPECT_NE(one.date, 0);
    EXPECT_EQ(area[0], 0xFF) << "the extended header comes first";
    EXPECT_EQ(area[6], 0x16);
    ASSERT_EQ(at_root.count("SUB        "), 1u);
    EXPECT_EQ(at_root["SUB        "].attr & ATTR_DIRECTORY, ATTR_DIRECTORY);
    EXPECT_EQ(at_root["SUB        "].size, 0u);

    // The FCB has drive byte 0 and no path, so it searches the current directory. Changing that
    // directory is enough to make the same FCB list SUB.
    ASSERT_EQ(dos_change_dir("SUB"), 0);
    auto below = search(fcb);
    EXPECT_EQ(below.size(), 3u);
    ASSERT_EQ(below.count(".          "), 1u);
    ASSERT_EQ(below.count("..         "), 1u);
    EXPECT_EQ(below[".          "].attr, ATTR_DIRECTORY);
    EXPECT_EQ(below["..         "].attr, ATTR_DIRECTORY);
    EXPECT_EQ(below.count("INNER   TXT"), 1u);

    // Without the directory bit neither the dot entries nor subdirectories come.
    extended(fcb, "*.*", 0x06);
    // Still inside SUB, so INNER.TXT is the one entry left; after the step back up, the single
    // entry is ONE.C.
    EXPECT_EQ(search(fcb).size(), 1u);
    ASSERT_EQ(dos_change_dir(".."), 0);
    EXPECT_EQ(search(fcb).size(), 1u);
}

TEST_F(fcb_fixture, search_finds_hidden_entries_only_when_asked) {
    write("shown.txt");
    write(".dotfile");
    std::uint8_t fcb[45];
    extended(fcb, "*.*", 0);
    EXPECT_EQ(search(fcb).size(), 1u);
    extended(fcb, "*.*", ATTR_HIDDEN);
    const auto with_hidden = search(fcb);
    EXPECT_EQ(with_hidden.size(), 2u);
    int hidden = 0;
    // Adds 1 for an entry with the hidden bit. The total shows that the plain file listed beside
    // the dot file was not marked hidden as well.
    for (const auto& [name, entry] : with_hidden) hidden += (entry.attr & ATTR_HIDDEN) != 0;
    EXPECT_EQ(hidden, 1);

    // A normal FCB finds plain files only; its image follows the drive byte at once.
    std::uint8_t normal[38] = {};
    dos_parse_name("*.TXT", normal);
    ASSERT_EQ(dos_search_first(normal), 0);
    // No 7-byte header comes before the result of a normal FCB, so the drive byte for A is at
    // offset 0 and the name starts at 1.
    EXPECT_EQ(area[0], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(area + 1), 11), "SHOWN   TXT");
    EXPECT_EQ(dos_search_next(normal), 0xFF);
    EXPECT_EQ(dos_search_next(normal), 0xFF) << "stays at the end";
}

TEST_F(fcb_fixture, search_shows_a_file_of_4_gib_or_more_as_ffffffff) {
    struct size_case {
        const char* name;
        off_t size;
        std::uint32_t shown;
    };
    // The first size is the largest that fits in 32 bits and is shown exactly. Cut to 32 bits, the
    // next two would read as 0 and 7, so they prove that the size saturates.
    const size_case cases[] = {
        {"under.dat", (off_t{1} << 32) - 1, 0xFFFFFFFFu},
        {"exact.dat", off_t{1} << 32, 0xFFFFFFFFu},
        {"over.dat", (off_t{5} << 32) + 7, 0xFFFFFFFFu},
        {"small.dat", 70000, 70000},
    };
    for (const size_case& c : cases) {
        const int fd = open((root + "/" + c.name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Growing the file this way writes no data, so on a file system with sparse files the
        // large sizes take hardly any room.
        const bool sized = ftruncate(fd, c.size) == 0;
        close(fd);
        if (!sized) GTEST_SKIP() << "no room for sparse files of " << c.size << " bytes";
    }
    std::uint8_t fcb[45];
    extended(fcb, "*.DAT", 0x16);
    const auto entries = search(fcb);
    ASSERT_EQ(entries.size(), 4u);
    for (const size_case& c : cases) {
        // Room for the drive byte and the 11 name bytes. Parsing the host name gives the same
        // padded key that search() took from the image.
        std::uint8_t name[12] = {};
        dos_parse_name(c.name, name);
        const std::string key(reinterpret_cast<const char*>(name + 1), 11);
        ASSERT_EQ(entries.count(key), 1u) << c.name;
        EXPECT_EQ(entries.at(key).size, c.shown) << c.name;
    }
}

TEST_F(fcb_fixture, searches_are_kept_per_fcb_and_follow_the_drive_byte) {
    for (const char* name : {"a.c", "b.c", "c.c"}) write(name);
    std::ofstream(other + "/on_c.txt") << "x";

    std::uint8_t first[45];
    std::uint8_t second[45];
    // Two FCBs with the same mask are searched in turns. The second runs to its end between two
    // steps of the first, so a search position shared by both would make the first one end early.
    extended(first, "*.C", 0);
    extended(second, "*.C", 0);
    std::map<std::string, int> seen;
    ASSERT_EQ(dos_search_first(first), 0);
    // The name starts at 8: 7 header bytes and the drive byte come first. It is noted at once
    // because the second search reuses the same transfer area.
    seen[std::string(reinterpret_cast<const char*>(area + 8), 11)]++;
    ASSERT_EQ(dos_search_first(second), 0);
    ASSERT_EQ(dos_search_next(second), 0);
    ASSERT_EQ(dos_search_next(second), 0);
    EXPECT_EQ(dos_search_next(second), 0xFF);
    // The first search goes on where it was.
    ASSERT_EQ(dos_search_next(first), 0);
    seen[std::string(reinterpret_cast<const char*>(area + 8), 11)]++;
    ASSERT_EQ(dos_search_next(first), 0);
    seen[std::string(reinterpret_cast<const char*>(area + 8), 11)]++;
    EXPECT_EQ(dos_search_next(first), 0xFF);
    // Three steps gave three different names, so the first search neither repeated nor lost an
    // entry while the other one ran.
    EXPECT_EQ(seen.size(), 3u);

    // Drive byte 3 = C, another drive's current directory; an unmapped drive finds nothing.
    std::uint8_t on_c[45];
    extended(on_c, "C:*.*", 0);
    EXPECT_EQ(on_c[7], 3);
    const auto c_entries = search(on_c);
    ASSERT_EQ(c_entries.size(), 1u);
    EXPECT_EQ(c_entries.begin()->second.drive, 3);
    std::uint8_t on_b[45];
    extended(on_b, "B:*.*", 0);
    EXPECT_EQ(dos_search_first(on_b), 0xFF);
}

TEST_F(fcb_fixture, delete_removes_every_match_but_read_only_files_and_directories) {
    for (const char* name : {"x1.tmp", "x2.tmp", "x3.tmp", "keep.txt", "ro.tmp", ".hid.tmp"})
        write(name);
    fs::create_directory(root + "/dir.tmp");
    // Set through the DOS service once the file exists, so the delete below meets a read-only file
    // that its mask and attribute byte would otherwise let it take.
    ASSERT_EQ(dos_set_attributes("RO.TMP", ATTR_READ_ONLY | ATTR_ARCHIVE), 0);

    std::uint8_t fcb[45];
    extended(fcb, "*.TMP", 0);
    EXPECT_EQ(dos_delete_fcb(fcb), 0);
    for (const char* gone : {"x1.tmp", "x2.tmp", "x3.tmp"})
        EXPECT_FALSE(fs::exists(root + "/" + gone)) << gone;
    for (const char* kept : {"keep.txt", "ro.tmp", ".hid.tmp", "dir.tmp"})
        EXPECT_TRUE(fs::exists(root + "/" + kept)) << kept;

    // Hidden files go only when the attribute byte asks for them.
    extended(fcb, "*.*", ATTR_HIDDEN | ATTR_SYSTEM);
    EXPECT_EQ(dos_delete_fcb(fcb), 0);
    EXPECT_FALSE(fs::exists(root + "/.hid.tmp"));
    EXPECT_TRUE(fs::exists(root + "/ro.tmp"));
    EXPECT_TRUE(fs::is_directory(root + "/dir.tmp"));
    extended(fcb, "*.*", ATTR_HIDDEN | ATTR_SYSTEM);
    // This result also shows that the call before took KEEP.TXT: a plain file still present would
    // match the mask and give 0.
    EXPECT_EQ(dos_delete_fcb(fcb), 0xFF) << "nothing left that may be deleted";
}

// The system calls a search makes, counted by tracing a child that runs it.
struct syscall_counts {
    // Calls are counted when they are entered, including the few that the child makes to stop
    // itself at the end.
    long total = 0;
    long listings = 0;  // directory reads (getdents64)
    long opens = 0;
    long examinations = 0;  // looks at one entry: stat, extended attributes, access checks
};

// Runs one FCB search (first and every next, or up to limit entries) in a traced child; false
// when tracing is not allowed here.
bool count_search_syscalls(std::uint8_t* fcb, syscall_counts& counts, int limit = -1) {
    // The child works on a copy of the process, so its search changes neither the caller's FCB nor
    // the parent's search state. The counts are kept by the parent.
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // When tracing is refused the child exits instead of stopping. The parent sees that in the
        // first wait and returns false, which the tests turn into a skip.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(100);
        // Stopping here lets the parent set its options before the first system call of the
        // search.
        raise(SIGSTOP);
        int found = 0;
        // The count is compared before the next entry is asked for: with a limit of 1025 the loop
        // ends on the 1025th entry. The default of -1 is never reached, as the count goes up from
        // 1.
        for (int r = dos_search_first(fcb); r == 0 && ++found != limit; r = dos_search_next(fcb)) {
        }
        raise(SIGSTOP);  // the parent ends the child here
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        waitpid(child, &status, 0);
        return false;
    }
    // The first option marks system call stops with an extra bit, which tells them from an
    // ordinary trap signal. The second ends the child if the parent dies first.
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    bool ok = false;
    for (;;) {
        // Resumes the child up to its next stop. The last argument passes on no signal, so the one
        // that stopped the child is dropped.
        if (ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0) break;
        if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) break;
        if (WSTOPSIG(status) == SIGSTOP) {  // the search is done
            ok = true;
            break;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) break;
        // A system call stops the child twice, on entry and on return; counting both would double
        // the numbers.
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
        ++counts.total;
        if (info.entry.nr == SYS_getdents64) ++counts.listings;
        if (info.entry.nr == SYS_openat || info.entry.nr == SYS_open) ++counts.opens;
        switch (info.entry.nr) {
            case SYS_newfstatat:
            case SYS_statx:
            case SYS_getxattr:
            case SYS_lgetxattr:
            case SYS_faccessat:
            case SYS_faccessat2:
                ++counts.examinations;
                break;
            default:
                break;
        }
    }
    // On success the child is still held at its second stop and would wait there for good. It is
    // killed and then waited for, so that no zombie stays behind.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return ok;
}

TEST_F(fcb_fixture, a_search_lists_the_directory_once_not_per_entry) {
    fs::create_directory(root + "/big");
    for (int i = 0; i < 1022; ++i) std::ofstream(root + "/big/file" + std::to_string(i) + ".txt");
    ASSERT_EQ(dos_change_dir("BIG"), 0);
    std::uint8_t fcb[45];
    extended(fcb, "*.*", 0x16);
    int entries = 0;
    // Counted in a loop of its own, because search() would break off after 101 names.
    for (int r = dos_search_first(fcb); r == 0; r = dos_search_next(fcb)) ++entries;
    EXPECT_EQ(entries, 1024) << "1022 files, . and ..";

    syscall_counts counts;
    if (!count_search_syscalls(fcb, counts)) GTEST_SKIP() << "system calls cannot be traced here";
    // One listing: a few directory reads, not one per entry; per entry a few look-ups at most.
    EXPECT_LE(counts.listings, 8) << counts.listings << " directory reads";
    EXPECT_LE(counts.opens, 8) << counts.opens << " opens";
    // Four calls for each of the 1,024 entries plus 200 for everything else, 4,296 in all. Reading
    // the directory again for each entry would already break the limit of 8 above.
    EXPECT_LE(counts.total, 4 * 1024 + 200) << counts.total << " system calls";
}

TEST_F(fcb_fixture, a_search_examines_only_the_entries_it_hands_out) {
    fs::create_directory(root + "/huge");
    for (int i = 0; i < 10000; ++i) {
        const std::string path = root + "/huge/entry number " + std::to_string(i);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0) << path;
        close(fd);
    }
    ASSERT_EQ(dos_change_dir("HUGE"), 0);
    std::uint8_t fcb[45];
    extended(fcb, "*.*", 0x16);
    // As the directory scan takes them: 1,024 entries and the one that says there are more.
    syscall_counts counts;
    if (!count_search_syscalls(fcb, counts, 1025))
        GTEST_SKIP() << "system calls cannot be traced here";
    // The limit is 4,150. Even a single look at each of the 10,000 entries would exceed it, so a
    // search that examines the whole directory first fails here.
    EXPECT_LE(counts.examinations, 4 * 1025 + 50)
        << counts.examinations << " examinations for 1,025 of 10,000 entries";
    EXPECT_LE(counts.listings, 40) << "one listing of the directory";
}
