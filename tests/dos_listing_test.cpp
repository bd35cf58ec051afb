// Kept listings of host directories: a change made by another process is seen
// by the next look-up with no wait, a kept listing stays equal to a fresh read
// through every change, and a mass copy into a full directory reads it a
// bounded number of times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "dos/dos.h"
#include "dos/layer.h"
#include "dos/listing.h"
#include "dos/names_paths.h"
#include "support/mapped_drives.h"

namespace {

class listing_fixture : public ::testing::Test {
   protected:
    bool touch(const std::string& name) {
        const int fd = open((root + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        close(fd);
        return true;
    }
    // The entries as (host name, shown name, directory) in listing order.
    using shown_entries = std::vector<std::tuple<std::string, std::string, bool>>;
    static shown_entries shown(const std::vector<dos_dir_entry>& listing) {
        shown_entries entries;
        for (const dos_dir_entry& entry : listing)
            entries.emplace_back(entry.host_name, entry.dos_name, entry.is_directory);
        return entries;
    }
    mapped_drives drives;
    const std::string& root = drives.root('C');
};

// Runs a change in a child process and waits for it to end.
void in_another_process(const std::function<bool()>& change) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(change() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the change failed";
}

// Whether this system lets a process watch directories (else listings fall back to a stat rule,
// which reads a directory again after each change).
bool watches_work() {
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

TEST_F(listing_fixture, another_processes_changes_show_at_the_next_look_up) {
    for (const char* name : {"keep.txt", "old.txt", "gone.txt"}) ASSERT_TRUE(touch(name));
    std::string host;
    ASSERT_TRUE(resolve_existing("old.txt", host));
    EXPECT_FALSE(resolve_existing("new file.txt", host));
    const std::size_t reads = host_directory_reads();
    const std::string at = root + "/";

    in_another_process([&] { return touch("new file.txt"); });
    ASSERT_TRUE(resolve_existing("new file.txt", host)) << "a create";
    EXPECT_EQ(host, at + "new file.txt");
    in_another_process([&] { return unlink((at + "gone.txt").c_str()) == 0; });
    EXPECT_FALSE(resolve_existing("GONE.TXT", host)) << "a delete";
    in_another_process(
        [&] { return rename((at + "old.txt").c_str(), (at + "renamed.txt").c_str()) == 0; });
    EXPECT_FALSE(resolve_existing("OLD.TXT", host)) << "a rename, old name";
    EXPECT_TRUE(resolve_existing("RENAMED.TXT", host)) << "a rename, new name";
    in_another_process([&] { return mkdir((at + "sub dir").c_str(), 0755) == 0; });
    host_location location;
    ASSERT_TRUE(locate_path("sub dir", location));
    EXPECT_TRUE(location.is_directory);
    in_another_process([&] { return chmod((at + "keep.txt").c_str(), 0444) == 0; });
    EXPECT_EQ(dos_get_attributes("KEEP.TXT") & ATTR_READ_ONLY, ATTR_READ_ONLY) << "attributes";
    if (setxattr((at + "renamed.txt").c_str(), "user.DOSATTRIB", "0x20", 4, 0) == 0) {
        in_another_process([&] {
            return setxattr((at + "renamed.txt").c_str(), "user.DOSATTRIB", "0x22", 4, 0) == 0;
        });
        EXPECT_EQ(dos_get_attributes("RENAMED.TXT") & ATTR_HIDDEN, ATTR_HIDDEN) << "stored bits";
    }
    EXPECT_EQ(shown(list_directory(root)), shown(fresh_listing(root)));
    if (watches_work()) {
        EXPECT_EQ(host_directory_reads(), reads + 1)
            << "only the fresh read: the kept listing was brought up to date in place";
    }
}

TEST_F(listing_fixture, a_kept_listing_equals_a_fresh_read_through_every_change) {
    // Case groups, names whose aliases collide (both show as ABCMSC~n.TXT), real
    // names equal to those aliases, and plain long names: every change below may
    // move other entries' shown names, exactly as a fresh read would show them.
    const std::vector<std::string> names = {
        "README.TXT",        "readme.txt",        "ReadMe.txt",       "about 2499.txt",
        "about 21041.txt",   "ABCMSC~1.TXT",      "abcmsc~2.txt",     "ABCMSC~3.TXT",
        "LongFileName.text", "longfilename.text", "LONGFI~1.TEX",     "plain.c",
        "long name 1.data",  "long name 2.data",  "long name 3.data", "x",
    };
    std::mt19937 random(11);
    std::map<std::string, bool> present;
    std::size_t fresh_reads = 0;
    const std::size_t reads = host_directory_reads();
    list_directory(root);
    for (int step = 0; step < 300; ++step) {
        const std::string& name = names[random() % names.size()];
        const std::string path = root + "/" + name;
        if (present[name]) {
            ASSERT_EQ(remove(path.c_str()), 0) << path;
            present[name] = false;
        } else {
            if (random() % 4 == 0)
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
            else
                ASSERT_TRUE(touch(name)) << path;
            present[name] = true;
        }
        ASSERT_EQ(shown(list_directory(root)), shown(fresh_listing(root))) << "step " << step;
        ++fresh_reads;
    }
    if (watches_work()) {
        EXPECT_EQ(host_directory_reads() - reads, fresh_reads + 1) << "kept through every change";
    }
}

TEST_F(listing_fixture, a_mass_copy_into_a_full_directory_reads_it_a_bounded_number_of_times) {
    ASSERT_EQ(mkdir((root + "/full").c_str(), 0755), 0);
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(touch("full/file number " + std::to_string(i)));
    const std::size_t reads = host_directory_reads();
    // Each copy as the copy engine makes it: is the name taken? create, write, close, attributes.
    for (int i = 0; i < 500; ++i) {
        const std::string target = "C:\\FULL\\NEW" + std::to_string(i) + ".TXT";
        ASSERT_EQ(dos_get_attributes(target.c_str()), -1) << target;
        const int handle = dos_create(target.c_str(), 0);
        ASSERT_GE(handle, 0) << target;
        EXPECT_EQ(dos_write(handle, "data", 4), 4);
        EXPECT_EQ(dos_close(handle), 0);
        EXPECT_EQ(dos_set_attributes(target.c_str(), ATTR_ARCHIVE), 0);
    }
    const std::size_t copy_reads = host_directory_reads() - reads;
    const std::vector<dos_dir_entry> listing = list_directory(root + "/full");
    EXPECT_EQ(listing.size(), 20500u);
    EXPECT_EQ(shown(listing), shown(fresh_listing(root + "/full")));
    if (!watches_work()) GTEST_SKIP() << "no directory watches here: listings are checked by stat";
    EXPECT_LE(copy_reads, 2u) << "the full directory is read once, not per file";
}

TEST_F(listing_fixture, a_directory_whose_files_come_and_go_keeps_its_listing_small) {
    ASSERT_TRUE(touch("stays.txt"));
    list_directory(root);
    const std::size_t bytes = kept_listing_bytes();
    const std::string passing = root + "/a passing file.tmp";
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(touch("a passing file.tmp"));
        ASSERT_EQ(list_directory(root).size(), 2u);
        ASSERT_EQ(unlink(passing.c_str()), 0);
        ASSERT_EQ(list_directory(root).size(), 1u);
    }
    EXPECT_LE(kept_listing_bytes(), bytes + 32 * 1024) << "removed entries are let go";
}

TEST_F(listing_fixture, a_name_is_found_alike_before_and_after_the_entries_have_shown_names) {
    // Case groups, a real name that looks like an alias, long names, a host name with a trailing
    // dot.
    for (const char* name : {"README.TXT", "readme.txt", "ReadMe.txt", "ABCMSC~1.TXT",
                             "about 2499.txt", "long name.text", "NAME.", "plain.c", "x"})
        ASSERT_TRUE(touch(name));
    forget_listings();
    const std::shared_ptr<directory_listing> read = listing_of(root);
    ASSERT_FALSE(read->named) << "a look-up comes before any shown name is given";
    directory_listing named = *read;
    name_entries(named);
    std::vector<std::string> looked_up = {
        "readme.txt",  "README.TXT",   "ReadMe.TXT",     "Readme.txt",
        "README.TXT.", "abcmsc~1.txt", "long name.text", "LONG NAME.TEXT",
        "NAME.",       "NAME",         "name",           "plain.c.",
        "X",           "x.",           "not here.txt",   "NOTHERE.TXT"};
    for (const dos_dir_entry& entry : fresh_listing(root)) looked_up.push_back(entry.dos_name);
    const auto host_of = [](const directory_listing& listing, const listing_entry* entry) {
        return entry != nullptr ? std::string(host_name_of(listing, *entry))
                                : std::string("(none)");
    };
    for (const std::string& name : looked_up) {
        directory_listing unnamed = *read;
        EXPECT_EQ(host_of(unnamed, find_in_listing(unnamed, name)),
                  host_of(named, find_in_listing(named, name)))
            << name;
    }
}

TEST_F(listing_fixture, changes_past_an_overflowing_change_queue_are_still_seen) {
    // More changes than the kernel queues between two look-ups: the queue
    // overflows, and the listing is read afresh rather than trusted.
    long queued = 0;
    if (FILE* limit = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(limit, "%ld", &queued) != 1) queued = 0;
        std::fclose(limit);
    }
    if (!watches_work() || queued <= 0 || queued > 100000)
        GTEST_SKIP() << "no directory watches here, or a queue too long to fill in a test";
    ASSERT_TRUE(touch("first.txt"));
    ASSERT_EQ(list_directory(root).size(), 1u);
    for (long i = 0; i < queued + 100; ++i) ASSERT_TRUE(touch("many " + std::to_string(i)));
    ASSERT_EQ(unlink((root + "/first.txt").c_str()), 0);
    const std::vector<dos_dir_entry> listing = list_directory(root);
    EXPECT_EQ(listing.size(), static_cast<std::size_t>(queued + 100));
    EXPECT_EQ(shown(listing), shown(fresh_listing(root)));
}

TEST_F(listing_fixture, a_directory_left_alone_for_a_while_stays_exact_before_and_after_it_is_watched) {
    // A directory unchanged for a while is checked by its status until it is
    // asked for again, then watched: changes show at each step alike.
    const auto let_settle = [] { usleep(200 * 1000); };
    for (const char* name : {"one.txt", "two.txt"}) ASSERT_TRUE(touch(name));
    let_settle();
    list_directory(root);
    in_another_process([&] { return touch("three.txt"); });
    EXPECT_EQ(shown(list_directory(root)), shown(fresh_listing(root))) << "checked by status";

    let_settle();
    forget_listings();
    list_directory(root);
    const std::size_t reads = host_directory_reads();
    list_directory(root);  // asked again: watched from here on
    in_another_process([&] { return unlink((root + "/one.txt").c_str()) == 0; });
    in_another_process([&] { return touch("four.txt"); });
    const std::vector<dos_dir_entry> listing = list_directory(root);
    EXPECT_EQ(listing.size(), 3u);
    EXPECT_EQ(shown(listing), shown(fresh_listing(root)));
    if (watches_work()) {
        EXPECT_EQ(host_directory_reads(), reads + 1)
            << "only the fresh read: the changes came through the watch";
    }
}
