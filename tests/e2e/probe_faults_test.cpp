// Faults a hostile probe found, each through the real program in a terminal:
// totals of huge tagged files, a print of the printer's own file, a copy too
// large for its drive over an existing file, and tree searches through links
// back up the tree and below the host's path limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "arc_encoder.h"
#include "fat_test_images.h"
#include "support/e2e_support.h"

namespace {

using e2e::on_terminal;
using e2e::session_in;

void quit(pty_session& s) {
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.transcript().find("runtime error"), std::string::npos) << s.transcript();
}

// 520 files of 4 GiB pass 32 bits of kilobytes: the totals stop at the largest
// count, and stay exact below it, as the directory's total does.
TEST(tagged_totals, files_of_four_gibibytes_stay_in_range) {
    temp_dir dir;
    for (int i = 0; i < 520; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "S%03d.DAT", i);
        const std::string path = dir.write(name);
        ASSERT_EQ(::truncate(path.c_str(), 4LL << 30), 0) << name;
    }
    pty_session s(session_in(dir));
    ASSERT_TRUE(s.expect("2147483647K in 520 files.")) << s.transcript();
    s.send("W");
    ASSERT_TRUE(s.expect("  Tag what? "));
    s.send("*.*\r");
    ASSERT_TRUE(s.expect("C: S510    .DAT     Tagged files = 2143289344K (2143289344K).", 20000))
        << s.transcript();
    ASSERT_TRUE(s.expect("C: S519    .DAT     Tagged files = 2147483647K (2147483647K).", 20000))
        << s.transcript();
    // Ten untagged: 510 files of 4194304K, below the largest count again.
    s.send("W");
    ASSERT_TRUE(s.expect("  Tag what? "));
    s.send("!S51?.DAT\r");
    ASSERT_TRUE(s.expect("C: S519    .DAT     Tagged files = 2139095040K (2139095040K).", 20000))
        << s.transcript();
    EXPECT_EQ(s.transcript().find("= -"), std::string::npos);
    quit(s);
}

// The printer's own file, by its name or another (a hard link), is not
// printed: the print would read what it appends for ever. The size limit
// bounds the growth where it is printed all the same.
TEST(printer_file, is_not_printed_into_itself) {
    temp_dir dir;
    const std::string log = dir.write("LOG.TXT", "log\n");
    dir.write("A.TXT", "a text\n");
    ASSERT_EQ(::link(log.c_str(), (dir.path() + "/SAME.TXT").c_str()), 0);
    pty_options o = session_in(dir);
    o.env["AMBL_PRINTER"] = "LOG.TXT";
    o.file_size_limit = 1 << 20;
    pty_session s(o);
    ASSERT_TRUE(s.expect("   1. C:A       .TXT"));
    s.send("P");
    ASSERT_TRUE(s.expect("P\r\n\r\n   1. C:A       .TXT")) << s.transcript();
    for (const char* name : {"LOG", "SAME"}) {
        SCOPED_TRACE(name);
        s.send(" ");
        ASSERT_TRUE(s.expect(". C:" + std::string(name)));
        s.send("P");
        ASSERT_TRUE(s.expect(on_terminal("P\a\nFile \"" + std::string(name) +
                                         ".TXT\" NOT PRINTED: the printer writes into it\n")))
            << s.transcript();
    }
    quit(s);
    EXPECT_EQ(read_file(log), "log\na text\n");
}

// Without lpr and AMBL_PRINTER the printer is a file in the user's state
// directory, named once on the screen, and nothing lands in the browsed one.
TEST(printer_file, the_default_lies_in_the_state_directory) {
    temp_dir dir, home;
    dir.write("A.TXT", "a text\n");
    pty_options o = session_in(dir);
    o.env["HOME"] = home.path();
    o.env["PATH"] = home.path();  // no lpr
    o.unset.push_back("XDG_STATE_HOME");
    o.unset.push_back("AMBL_PRINTER");
    pty_session s(o);
    ASSERT_TRUE(s.expect("   1. C:A       .TXT"));
    const std::string file = home.path() + "/.local/state/ambl/printer.txt";
    s.send("P");
    ASSERT_TRUE(s.expect(on_terminal("P\nPrinting to " + file + "\n\n   1. C:A       .TXT")))
        << s.transcript();
    s.send("P");
    ASSERT_TRUE(s.expect(on_terminal("P\n\n   1. C:A       .TXT"))) << s.transcript();
    quit(s);
    EXPECT_EQ(read_file(file), "a text\na text\n");
    EXPECT_EQ(e2e::names_in(dir.path()), std::vector<std::string>{"A.TXT"});
}

// A copy too large for the drive deletes the old destination only when its
// space makes the copy fit: a file that another hard link keeps, a sparse one
// and a member whose header claims 7FFFFFFFh bytes leave it as it was.
TEST(copy_shortage, the_old_destination_stays_when_deleting_it_makes_no_room) {
    temp_dir c, host;
    e2e::small_disk disk(host, 64);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string old_text(40 * 1024, 'o');
    const std::string old = host.write("disk/OLD.BIN", old_text);
    ASSERT_EQ(::link(old.c_str(), (disk.path() + "/TWIN.BIN").c_str()), 0);
    const std::string sparse = host.write("disk/SPARSE.BIN");
    ASSERT_EQ(::truncate(sparse.c_str(), 1 << 20), 0);
    c.write("NEW.BIN", std::string(48 * 1024, 'n'));
    arc_encoder::member claim =
        arc_encoder::make_member("CLAIM.TXT", 2, arc_encoder::to_bytes("tiny"));
    claim.unpacked_size = 0x7FFFFFFF;
    const arc_encoder::bytes archive = arc_encoder::archive({claim});
    c.write("ZZ.ARC", std::string(archive.begin(), archive.end()));

    pty_options o = session_in(c);
    e2e::add_drive(o, 'D', disk.path());
    pty_session s(o);
    ASSERT_TRUE(s.expect("   1. C:NEW     .BIN"));
    const std::string no_space = "\a\r\nInsufficient space left on D: (";
    for (const char* destination : {"D:OLD.BIN", "D:SPARSE.BIN"}) {
        SCOPED_TRACE(destination);
        s.send("C");
        ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
        s.send(std::string(destination) + "\r");
        ASSERT_TRUE(s.expect(no_space)) << s.transcript();
        ASSERT_TRUE(s.expect("   1. C:NEW     .BIN")) << s.transcript();
    }
    s.send(" ");
    ASSERT_TRUE(s.expect("   2. C:ZZ      .ARC"));
    s.send("Z");
    ASSERT_TRUE(s.expect("CLAIM   .TXT")) << s.transcript();
    s.send("C");
    ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
    s.send("D:OLD.BIN\r");
    ASSERT_TRUE(s.expect(no_space)) << s.transcript();
    ASSERT_TRUE(s.expect("CLAIM   .TXT")) << s.transcript();
    quit(s);
    EXPECT_EQ(e2e::names_in(disk.path()),
              (std::vector<std::string>{"OLD.BIN", "SPARSE.BIN", "TWIN.BIN"}));
    EXPECT_TRUE(read_file(old) == old_text) << "the old destination changed";
    struct stat info {};
    ASSERT_EQ(::stat(sparse.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 1 << 20);
}

// The same on a drive that is a FAT image: a file larger than the whole
// volume leaves the old README.TXT as it was.
TEST(copy_shortage, the_old_file_of_an_image_drive_stays) {
    temp_dir host;
    const std::vector<std::uint8_t> image = fixture_image("floppy160");
    ASSERT_FALSE(image.empty());
    write_file_bytes(host.path() + "/floppy.img", image);
    host.write("BIG.BIN", std::string(200 * 1024, 'b'));
    pty_options o = session_in(host);
    o.env["AMBL_DRIVES"] = "C=" + host.path() + ",A=" + host.path() + "/floppy.img";
    pty_session s(o);
    ASSERT_TRUE(s.expect("   1. C:BIG     .BIN"));
    s.send("C");
    ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
    s.send("A:README.TXT\r");
    ASSERT_TRUE(s.expect("\a\r\nInsufficient space left on A: (")) << s.transcript();
    ASSERT_TRUE(s.expect("   1. C:BIG     .BIN")) << s.transcript();
    s.send("LA:README.TXT\r");
    ASSERT_TRUE(s.expect("Drive A:README  .TXT   2K in 1 files.")) << s.transcript();
    s.send("V");
    ASSERT_TRUE(s.expect("\nhello from the image\r")) << s.transcript();
    quit(s);
}

}  // namespace
