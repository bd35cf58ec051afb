// A shown name keeps naming the host file it was given to for the whole run:
// many long names whose aliases collide, created, deleted and renamed by the
// layer and by another process in random order, with the table read again
// only now and then, as the browser does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/layer.h"
#include "dos/listing.h"
#include "dos/names_paths.h"
#include "support/mapped_drives.h"

namespace {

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

bool touch(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

ino_t inode_of(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Runs a change in a child process and waits for it.
void in_another_process(const std::function<bool()>& change) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(change() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the change failed";
}

}  // namespace

TEST(alias_stability, every_shown_name_names_its_own_file_through_creates_deletes_and_renames) {
    mapped_drives drives;
    const std::string root = drives.root('C') + "/";
    std::vector<std::string> pool = colliding_names(120);
    ASSERT_GE(pool.size(), 60u);
    std::mt19937 random(20);
    std::shuffle(pool.begin(), pool.end(), random);
    std::size_t unused = 0;  // every host name is used once: a name that comes back is the same file

    std::map<std::string, ino_t> present;  // the directory as it must be: host name, inode
    for (; unused < pool.size() / 3; ++unused) {
        ASSERT_TRUE(touch(root + pool[unused]));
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
            in_another_process([&] { return touch(root + name); });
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
            const bool there = present.count(file.host_name) != 0 &&
                               present[file.host_name] == file.inode;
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
