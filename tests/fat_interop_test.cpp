// The FAT volume code against dosfstools and mtools, live: images of every
// kind made by make_images.sh are read exactly, and after our writes
// fsck.fat finds nothing wrong and mtools reads back what we wrote. Programs
// killed after any write leave nothing worse than lost clusters. Skipped
// (saying so) where the tools are missing; the committed images are checked
// by the other tests everywhere.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "fat/fat.h"
#include "fat_test_images.h"
#include "support/fat_file_device.h"
#include "support/pty_session.h"

namespace {

// A fixed time zone keeps the dates the tools print independent of the machine, and the empty
// mtools configuration keeps the user's own drive settings out. The skip flag turns off mtools'
// own sanity checks of the images.
const command_options TOOLS_ENV{
    "", {{"TZ", "UTC"}, {"MTOOLS_SKIP_CHECK", "1"}, {"MTOOLSRC", "/dev/null"}}, ""};

bool have_tools() {
    // One missing tool is enough to skip, since the tests need the images made as well as checked.
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mdir", "mtype", "mattrib", "sfdisk"})
        if (!have_program(tool)) return false;
    return true;
}

constexpr const char* SKIPPED =
    "dosfstools, mtools or sfdisk missing: the live FAT checks are skipped";

struct live_volume {
    std::string image;  // path of the image file
    // 0 stands for an image without a partition table, where the volume starts at byte 0.
    int partition;
    fat_kind kind;
    std::uint64_t offset = 0;
    // mtools takes a byte offset after "@@". Partition 1 of disk.img starts at sector 2048, which
    // gives "disk.img@@1048576".
    std::string spec() const { return offset == 0 ? image : image + "@@" + std::to_string(offset); }
};

// Makes every image in dir; the volumes they hold.
std::vector<live_volume> make_images(const std::string& dir) {
    const command_result made =
        run_command({fat_fixture_dir() + "/make_images.sh", dir}, TOOLS_ENV);
    // EXPECT and not ASSERT, because ASSERT can be used only in functions that return void.
    EXPECT_EQ(made.status, 0) << made.err;
    std::vector<live_volume> volumes;
    for (const char* floppy : {"floppy160", "floppy360", "floppy720", "floppy1200", "floppy1440",
                               "floppy2880", "sector1k", "sector2k", "sector4k"})
        volumes.push_back({dir + "/" + floppy + ".img", 0, fat_kind::fat12});
    // The offsets are those the script must give the partitions; the reading test compares them
    // with what fat_find_volume works out from the partition table.
    volumes.push_back({dir + "/disk.img", 1, fat_kind::fat16, 2048 * 512});
    volumes.push_back({dir + "/disk.img", 5, fat_kind::fat32, 12288 * 512});
    return volumes;
}

// fsck.fat -n of the volume (a partition is checked from a copy of its own).
command_result fsck(const live_volume& v, const std::string& scratch) {
    std::string path = v.image;
    if (v.offset != 0) {
        const std::vector<std::uint8_t> all = file_bytes(v.image);
        std::uint64_t length = 0;
        const std::uint8_t* boot = all.data() + v.offset;
        // The 16-bit sector count at byte 19 is used unless it is zero, and then the 32-bit one at
        // byte 32. The top byte is widened before its shift, since 24 places could overflow an
        // int. The count times the sector size at byte 11 gives the length: 8192 sectors of 512
        // bytes are 4194304.
        length = boot[19] | (boot[20] << 8);
        if (length == 0)
            length =
                boot[32] | (boot[33] << 8) | (boot[34] << 16) | (std::uint64_t{boot[35]} << 24);
        length *= boot[11] | (boot[12] << 8);
        // Each call for a partition overwrites the same scratch file, so a copy lasts only until
        // the next check.
        path = scratch + "/partition.img";
        write_file_bytes(path, std::vector<std::uint8_t>(
                                   all.begin() + static_cast<std::ptrdiff_t>(v.offset),
                                   all.begin() + static_cast<std::ptrdiff_t>(v.offset + length)));
    }
    // With -n fsck.fat reports without repairing, so the image stays as our code left it for the
    // checks that follow.
    return run_command({"fsck.fat", "-n", path}, TOOLS_ENV);
}

// The lines of fsck's report that say more than its version, its summary and
// that it changed nothing.
std::vector<std::string> fsck_complaints(const command_result& result) {
    std::vector<std::string> lines;
    std::istringstream in(result.out + result.err);
    for (std::string line; std::getline(in, line);) {
        // rfind from position 0 tests for a prefix. Whatever is not recognised here counts as a
        // complaint, so an unfamiliar message fails a test and does not slip by.
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
            line.find(" files, ") != std::string::npos || line == "Leaving filesystem unchanged.")
            continue;
        lines.push_back(line);
    }
    return lines;
}

std::string mtools(const std::vector<std::string>& argv) {
    const command_result result = run_command(argv, TOOLS_ENV);
    // A failing tool is recorded without ending the test, and its output is still returned for the
    // caller's comparison.
    EXPECT_EQ(result.status, 0) << argv[0] << ": " << result.err;
    return result.out;
}

// A fixed time lets the listing be compared with known text.
fat_stamp live_clock() {
    return {dos_time(10, 20, 30), dos_date(2024, 5, 6)};
}

std::string big_bytes() {
    // Longer than 65536 bytes, so the size needs more than 16 bits. The product alone repeats
    // every 256 bytes; the slowly growing quotient makes neighbouring sectors differ, so clusters
    // stored in the wrong order show up. Byte 0 is 0, while byte 512 is 6656 + 1, which ends in
    // 01h.
    std::string bytes(70000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 509);
    return bytes;
}

}  // namespace

// Two independent checks are made of each volume: its known contents, then its cluster counts
// against those fsck.fat prints.
TEST(fat_interop, what_mtools_wrote_on_every_kind_of_image_reads_exactly) {
    if (!have_tools()) GTEST_SKIP() << SKIPPED;
    temp_dir dir;
    for (const live_volume& v : make_images(dir.path())) {
        // Opened without write access, as is the volume below, because this test only reads.
        fat_file_device device(v.image, false);
        ASSERT_TRUE(device.is_open());
        fat_location where;
        ASSERT_EQ(fat_find_volume(device, v.partition, where), "") << v.spec();
        EXPECT_EQ(where.offset, v.offset);
        fat_volume volume(device, where, false);
        expect_image_contents(volume, v.kind, v.spec());
        // Free clusters as fsck.fat counts them ("9 files, 13/313 clusters").
        const std::string report = fsck(v, dir.path()).out;
        const std::size_t counts = report.find(" files, ");
        ASSERT_NE(counts, std::string::npos) << report;
        unsigned used = 0;
        unsigned total = 0;
        // Scanning starts at the match, past the file count. In "13/313" the first number is the
        // clusters in use, so 300 are free.
        ASSERT_EQ(std::sscanf(report.c_str() + counts, " files, %u/%u clusters", &used, &total), 2)
            << report;
        const fat_space space = volume.free_space();
        EXPECT_EQ(space.total_clusters, total) << v.spec();
        EXPECT_EQ(space.free_clusters, total - used) << v.spec();
    }
}

// The changes are made in an inner block, so the volume and its device are gone before the outside
// tools open the image.
TEST(fat_interop, after_our_writes_fsck_finds_nothing_and_mtools_reads_what_we_wrote) {
    if (!have_tools()) GTEST_SKIP() << SKIPPED;
    temp_dir dir;
    for (const live_volume& v : make_images(dir.path())) {
        SCOPED_TRACE(v.spec());
        {
            fat_file_device device(v.image, true);
            fat_location where;
            ASSERT_EQ(fat_find_volume(device, v.partition, where), "");
            fat_volume volume(device, where, true);
            volume.set_clock(live_clock);
            ASSERT_EQ(volume.make_dir("NEWDIR"), fat_status::ok);
            ASSERT_EQ(put_file(volume, "NEWDIR\\BIG.BIN", big_bytes()), fat_status::ok);
            // Thirty entries of 32 bytes take 960 bytes, so on volumes with 512-byte clusters SUB
            // must grow.
            for (int i = 0; i < 30; ++i)  // beyond one cluster of entries
                ASSERT_EQ(put_file(volume, "SUB\\F" + std::to_string(i) + ".TXT",
                                   "file " + std::to_string(i)),
                          fat_status::ok);
            ASSERT_EQ(volume.rename("README.TXT", "NEWDIR\\READ.ME"), fat_status::ok);
            // Moving a directory changes its parent as well, which the moved directory records in
            // its \"..\" entry.
            ASSERT_EQ(volume.rename("SUB\\DEEP", "NEWDIR\\DEEP"), fat_status::ok);
            ASSERT_EQ(volume.remove("LONGFI~1.TXT"), fat_status::ok);
            ASSERT_EQ(volume.set_attributes("DATA.BIN", FAT_READ_ONLY | FAT_HIDDEN),
                      fat_status::ok);
            fat_file file;
            ASSERT_EQ(volume.create("STAMPED.TXT", 0, file), fat_status::ok);
            std::uint32_t done = 0;
            ASSERT_EQ(volume.write(file, reinterpret_cast<const std::uint8_t*>("stamped"), 7, done),
                      fat_status::ok);
            // The time is set after the write and before the close, so closing must keep it and
            // not stamp the file with the clock.
            ASSERT_EQ(volume.set_file_time(file, {dos_time(8, 9, 10), dos_date(1985, 7, 8)}),
                      fat_status::ok);
            ASSERT_EQ(volume.close(file), fat_status::ok);
            // Leaves a deleted slot in the middle of SUB; the entries after it must still be
            // found.
            ASSERT_EQ(volume.remove("SUB\\F7.TXT"), fat_status::ok);
            ASSERT_EQ(volume.flush(), fat_status::ok);
        }
        const command_result checked = fsck(v, dir.path());
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        // Checked besides the exit status, so a remark that fsck.fat does not count as an error
        // fails the test too.
        EXPECT_EQ(fsck_complaints(checked), std::vector<std::string>{}) << checked.out;

        // The options list every directory below the root, one full path per line, hidden files
        // included; DATA.BIN and HIDDEN.SYS would be missing otherwise.
        const std::string listing = mtools({"mdir", "-i", v.spec(), "-/", "-b", "-a", "::"});
        std::set<std::string> names;
        std::istringstream in(listing);
        for (std::string line; std::getline(in, line);) names.insert(line);
        // Sets are compared because the order of the listing does not matter. A name too many
        // fails just as a missing one does, which catches the old places of the renamed files.
        std::set<std::string> expected = {
            "::/DATA.BIN",       "::/SUB/",         "::/SUB/INNER.TXT",
            "::/HIDDEN.SYS",     "::/NEWDIR/",      "::/NEWDIR/BIG.BIN",
            "::/NEWDIR/READ.ME", "::/NEWDIR/DEEP/", "::/NEWDIR/DEEP/LAST.TXT",
            "::/STAMPED.TXT"};
        for (int i = 0; i < 30; ++i)
            if (i != 7) expected.insert("::/SUB/F" + std::to_string(i) + ".TXT");
        EXPECT_EQ(names, expected) << "no long name left behind, none made";

        EXPECT_EQ(mtools({"mtype", "-i", v.spec(), "::NEWDIR/BIG.BIN"}), big_bytes());
        EXPECT_EQ(mtools({"mtype", "-i", v.spec(), "::NEWDIR/READ.ME"}),
                  "hello from the image\r\n");
        // The last file written to SUB, so its entry lies in the part added when the directory
        // grew.
        EXPECT_EQ(mtools({"mtype", "-i", v.spec(), "::SUB/F29.TXT"}), "file 29");
        EXPECT_EQ(mtools({"mtype", "-i", v.spec(), "::NEWDIR/DEEP/LAST.TXT"}), "last");
        const std::string attributes =
            mtools({"mattrib", "-i", v.spec(), "::DATA.BIN", "::NEWDIR/BIG.BIN"});
        // The blanks matter: setting the attributes replaced the old ones, so no archive letter
        // may stand before HR. The new file below does carry it.
        EXPECT_NE(attributes.find("      HR     ::/DATA.BIN"), std::string::npos) << attributes;
        EXPECT_NE(attributes.find("  A          ::/NEWDIR/BIG.BIN"), std::string::npos)
            << attributes;
        const std::string dates =
            mtools({"mdir", "-i", v.spec(), "::STAMPED.TXT", "::NEWDIR/BIG.BIN"});
        // The size, 7, and the time set by hand; mdir leaves out the seconds. BIG.BIN below shows
        // the fixed clock.
        EXPECT_NE(dates.find("STAMPED  TXT         7 1985-07-08   8:09"), std::string::npos)
            << dates;
        EXPECT_NE(dates.find("BIG      BIN     70000 2024-05-06  10:20"), std::string::npos)
            << dates;
    }
}

// A device that kills its own process after a given number of writes: the
// program stopped by SIGKILL at that point of its work.
class killing_device : public fat_file_device {
   public:
    killing_device(const std::string& path, long writes_left)
        : fat_file_device(path, true), left_(writes_left) {}
    bool write(std::uint64_t offset, const std::uint8_t* data, std::size_t length) override {
        // The count is tested before it drops, so with 2 left two writes pass and the third ends
        // the process before it reaches the file. SIGKILL cannot be caught, so no destructor or
        // flush runs afterwards.
        if (left_-- == 0) ::kill(::getpid(), SIGKILL);
        return fat_file_device::write(offset, data, length);
    }

   private:
    long left_;
};

// The copy is run once in memory to count its writes, then repeated in a child process for each
// possible stopping point, and the image is checked after each.
TEST(fat_interop, a_kill_after_any_write_leaves_at_most_lost_clusters) {
    if (!have_tools()) GTEST_SKIP() << SKIPPED;
    temp_dir dir;
    const command_result made =
        run_command({fat_fixture_dir() + "/make_images.sh", dir.path(), "floppy160"}, TOOLS_ENV);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string original = dir.path() + "/floppy160.img";
    const std::vector<std::uint8_t> pristine = file_bytes(original);
    // With 512-byte clusters these take 3, 1, 18 and 2, so kills fall inside both short and long
    // chains.
    const std::vector<std::string> copies = {big_bytes().substr(0, 1500), "small",
                                             big_bytes().substr(0, 9000),
                                             big_bytes().substr(3, 600)};
    // The copy, as M would make it: each file created, written and closed in turn.
    auto copy_all = [&](fat_device& device) {
        // The calls must match the counting run below one for one, or write number n would not be
        // the same write in both. Statuses are ignored because this runs in the child, whose test
        // results the parent would not see.
        fat_volume volume(device, {}, true);
        for (std::size_t i = 0; i < copies.size(); ++i) {
            put_file(volume, "SUB\\COPY" + std::to_string(i) + ".BIN", copies[i]);
            volume.flush();
        }
    };
    // How many writes the whole copy makes, and after how many each file is done.
    memory_device counting(pristine);
    // Makes the device record its writes, which the counts below rely on.
    counting.keep_writes = true;
    std::vector<std::size_t> done_after;
    {
        // The block ends before the total is used, so a write made while the volume is destroyed
        // would be counted too.
        fat_volume volume(counting, {}, true);
        for (std::size_t i = 0; i < copies.size(); ++i) {
            ASSERT_EQ(put_file(volume, "SUB\\COPY" + std::to_string(i) + ".BIN", copies[i]),
                      fat_status::ok);
            ASSERT_EQ(volume.flush(), fat_status::ok);
            // The total so far, taken after the flush, is the number of writes after which file i
            // must be complete.
            done_after.push_back(counting.writes.size());
        }
    }
    // A kill between updates of the two FAT copies leaves them different, which is tolerated, as
    // are the lines on reclaimed clusters accepted below.
    const std::set<std::string> allowed = {"FATs differ but appear to be intact.",
                                           "  Using first FAT."};
    // The last round allows as many writes as the copy makes, so it runs to the end without a
    // kill.
    for (std::size_t kill_at = 0; kill_at <= counting.writes.size(); ++kill_at) {
        SCOPED_TRACE("killed before write " + std::to_string(kill_at));
        // Undoes the previous round, so every kill starts from the same image.
        write_file_bytes(original, pristine);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            killing_device device(original, static_cast<long>(kill_at));
            copy_all(device);
            // Leaves without the normal exit handling, so output buffers inherited from the parent
            // are not written twice.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child must die by the signal in all rounds but the last. This also shows that the
        // file device receives as many writes as the memory device counted.
        EXPECT_EQ(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
                  kill_at < counting.writes.size());
        const live_volume v{original, 0, fat_kind::fat12};
        for (const std::string& line : fsck_complaints(fsck(v, dir.path())))
            EXPECT_TRUE(allowed.count(line) != 0 || line.rfind("Reclaimed ", 0) == 0) << line;
        for (std::size_t i = 0; i < copies.size(); ++i) {
            // If file i was done after 10 writes, a kill at 10 comes after writes 0 to 9, so the
            // file must be whole; a kill at 9 promises nothing about it.
            if (kill_at < done_after[i]) continue;
            EXPECT_EQ(mtools({"mtype", "-i", original, "::SUB/COPY" + std::to_string(i) + ".BIN"}),
                      copies[i])
                << i;
        }
    }
}
