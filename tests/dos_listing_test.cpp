// Kept listings of host directories: a change made by another process is seen
// by the next look-up with no wait, a kept listing stays equal to a fresh read
// through every change, a mass copy into a full directory reads it a bounded
// number of times, and a shown name keeps its file through every change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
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

// ---- Names that never move ----

// Camera-style long names, grouped by the alias they would all want (~1), kept
// where two or more want the same one.
std::vector<std::string> colliding_names(std::size_t wanted) {
    std::map<std::string, std::vector<std::string>> by_alias;
    std::vector<std::string> names;
    for (int i = 0; names.size() < wanted && i < 400000; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "photo_%07d_long.txt", i);
        std::vector<std::string>& group = by_alias[make_alias(name, 1)];
        group.push_back(name);
        if (group.size() == 2) names.insert(names.end(), group.begin(), group.end());
        if (group.size() > 2) names.push_back(name);
    }
    return names;
}

bool create_new(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

ino_t inode_of(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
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

TEST_F(listing_fixture,
       a_directory_left_alone_for_a_while_stays_exact_before_and_after_it_is_watched) {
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

// A shown name keeps naming the host file it was given to for the whole run:
// many long names whose aliases collide, created, deleted and renamed by the
// layer and by another process in random order, with the table read again
// only now and then, as the browser does.
TEST(alias_stability, every_shown_name_names_its_own_file_through_creates_deletes_and_renames) {
    mapped_drives drives;
    const std::string root = drives.root('C') + "/";
    std::vector<std::string> pool = colliding_names(120);
    ASSERT_GE(pool.size(), 60u);
    std::mt19937 random(20);
    std::shuffle(pool.begin(), pool.end(), random);
    std::size_t unused =
        0;  // every host name is used once: a name that comes back is the same file

    std::map<std::string, ino_t> present;  // the directory as it must be: host name, inode
    for (; unused < pool.size() / 3; ++unused) {
        ASSERT_TRUE(create_new(root + pool[unused]));
        present[pool[unused]] = inode_of(root + pool[unused]);
    }
    // The table: each shown name and the host file it was shown for.
    struct shown_file {
        std::string host_name;
        ino_t inode;
    };
    std::map<std::string, shown_file> table;
    const auto reload = [&] {
        for (const dos_dir_entry& entry : list_directory(drives.root('C'))) {
            const ino_t inode = inode_of(root + entry.host_name);
            const auto known = table.find(entry.dos_name);
            if (known != table.end() && known->second.inode != inode) {
                ADD_FAILURE() << entry.dos_name << " moved from " << known->second.host_name
                              << " to " << entry.host_name;
            }
            table[entry.dos_name] = {entry.host_name, inode};
        }
    };
    reload();

    for (int step = 0; step < 400 && !HasFailure(); ++step) {
        const int action = static_cast<int>(random() % 6);
        const auto pick_shown = [&]() -> const std::string& {
            auto at = table.begin();
            std::advance(at, static_cast<long>(random() % table.size()));
            return at->first;
        };
        if (action == 0 && unused < pool.size()) {
            const std::string name = pool[unused++];
            in_another_process([&] { return create_new(root + name); });
            present[name] = inode_of(root + name);
        } else if (action == 1 && !present.empty()) {
            auto victim = present.begin();
            std::advance(victim, static_cast<long>(random() % present.size()));
            const std::string name = victim->first;
            in_another_process([&] { return unlink((root + name).c_str()) == 0; });
            present.erase(name);
        } else if (action == 2 && !present.empty() && unused < pool.size()) {
            auto moved = present.begin();
            std::advance(moved, static_cast<long>(random() % present.size()));
            const std::string from = moved->first, to = pool[unused++];
            in_another_process(
                [&] { return rename((root + from).c_str(), (root + to).c_str()) == 0; });
            present[to] = present[from];
            present.erase(from);
        } else if (action == 3 && !table.empty()) {
            // The program deletes what the table shows: that file, or none.
            const std::string dos_name = pick_shown();
            const shown_file file = table[dos_name];
            const bool there =
                present.count(file.host_name) != 0 && present[file.host_name] == file.inode;
            EXPECT_EQ(dos_delete(dos_name.c_str()) == 0, there) << dos_name << " step " << step;
            if (there) present.erase(file.host_name);
        } else if (action == 4 && !table.empty() && unused < pool.size()) {
            // The program renames what the table shows to a long name of the pool.
            const std::string dos_name = pick_shown();
            const shown_file file = table[dos_name];
            const bool there = present.count(file.host_name) != 0;
            char target[16];
            std::snprintf(target, sizeof target, "REN%05d.TXT", step);
            EXPECT_EQ(dos_rename(dos_name.c_str(), target) == 0, there) << dos_name;
            if (there) {
                present[target] = present[file.host_name];
                present.erase(file.host_name);
            }
        } else {
            reload();
        }
        // Nothing but the chosen files is gone, and every shown name reaches its own file or none.
        std::map<std::string, ino_t> actual;
        for (const dos_dir_entry& entry : fresh_listing(drives.root('C')))
            actual[entry.host_name] = inode_of(root + entry.host_name);
        ASSERT_EQ(actual, present) << "step " << step;
        for (const auto& [dos_name, file] : table) {
            std::string host;
            if (!resolve_existing(dos_name.c_str(), host)) continue;
            EXPECT_EQ(host, root + file.host_name) << dos_name << " step " << step;
            EXPECT_EQ(inode_of(host), file.inode) << dos_name << " step " << step;
        }
    }
}
