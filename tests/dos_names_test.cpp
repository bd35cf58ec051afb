// The 8.3 name model on real host directories: shown names and aliases,
// resolution by alias and any case, refusal of bad names, hidden entries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "dos/layer.h"
#include "dos/names_paths.h"
#include "support/mapped_drives.h"

namespace fs = std::filesystem;

namespace {

// A temporary directory mapped as drive C and made the working directory.
class names_fixture : public ::testing::Test {
   protected:
    void touch(const std::string& name) { std::ofstream(root + "/" + name) << name; }
    std::map<std::string, std::string> shown(const std::string& dir) {
        std::map<std::string, std::string> names;
        for (const dos_dir_entry& entry : list_directory(dir))
            names[entry.host_name] = entry.dos_name;
        return names;
    }
    std::set<std::string> host_names() {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root))
            names.insert(entry.path().filename());
        return names;
    }
    void make_hard_tree() {
        const std::string command = std::string("sh '") + AMBL_SOURCE_DIR +
                                    "/tests/support/make_hard_tree.sh' '" + root + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    mapped_drives drives;
    const std::string& root = drives.root('C');
};

// Listings of a directory changed just now are never kept (a change within the
// file system's clock tick might not show); past this they are.
void let_directories_settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
}

bool only_dos_characters(const std::string& name) {
    const std::string allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789$%'`-@{}~!#()&_^";
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    return base.find_first_not_of(allowed) == std::string::npos &&
           ext.find_first_not_of(allowed) == std::string::npos;
}

}  // namespace

TEST_F(names_fixture, host_names_show_as_8_3_names) {
    // The aliases are pinned: they must not change between versions, or names
    // users wrote down stop working.
    const std::map<std::string, std::string> expected = {
        {"README.TXT", "README.TXT"},  // valid, upper case
        {"notes.txt", "NOTES.TXT"},    // valid, lower case
        {"Mixed.C", "MIXED.C"},
        {"EXACTLY8.TXT", "EXACTLY8.TXT"},  // at the 8.3 limit
        {"NOEXT", "NOEXT"},
        {"PROGRA~1", "PROGRA~1"},
        {"$%'`-@{}.~!#", "$%'`-@{}.~!#"},  // every punctuation DOS allows
        {"()&_^", "()&_^"},
        {"readme.txt", "RELBGH~1.TXT"},     // differs from README.TXT in case only
        {"abcdefghi.txt", "ABNEBE~1.TXT"},  // base too long
        {"ABCD.TEXT", "ABL18Q~1.TEX"},      // extension too long
        {"LongFileName.text", "LO38VR~1.TEX"},
        {"archive.tar.gz", "ARIBY7~1.GZ"},  // several dots: the last extension
        {".hidden", "HI0879~1"},            // leading dot
        {".config.json", "COAVO5~1.JSO"},
        {"my file.txt", "MYMPAH~1.TXT"},  // a blank
        {"a+b.c", "ABBWZA~1.C"},          // characters DOS does not allow
        {"x;y", "XYMVAV~1"},
        {"foo.", "FOOF7F~1"},                                        // empty extension
        {"caf\xc3\xa9.txt", "CAVVF3~1.TXT"},                         // non-ASCII
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.doc", "4VWV~1.DOC"},  // no usable base character
    };
    for (const auto& [host, dos] : expected) touch(host);
    EXPECT_EQ(shown(root), expected);
}

TEST_F(names_fixture, alias_collisions_take_the_lowest_digit_no_name_given_holds) {
    // Both names hash to the alias ABCMSC~1.TXT: when they come together, byte order decides.
    touch("about 2499.txt");
    touch("about 21041.txt");
    EXPECT_EQ(shown(root),
              (std::map<std::string, std::string>{{"about 21041.txt", "ABCMSC~1.TXT"},
                                                  {"about 2499.txt", "ABCMSC~2.TXT"}}));
    // A real name equal to an alias already given does not take it: it gets an alias of its own.
    touch("ABCMSC~1.TXT");
    const std::map<std::string, std::string> with_real = shown(root);
    EXPECT_EQ(with_real.at("about 21041.txt"), "ABCMSC~1.TXT");
    EXPECT_EQ(with_real.at("about 2499.txt"), "ABCMSC~2.TXT");
    EXPECT_NE(with_real.at("ABCMSC~1.TXT"), "ABCMSC~1.TXT");
    std::string host;
    ASSERT_TRUE(resolve_existing("abcmsc~1.txt", host));
    EXPECT_EQ(host, root + "/about 21041.txt")
        << "a stat of the name alone would find the real one";
    // When holders go, the others keep their names, and no one takes a gone one's.
    fs::remove(root + "/ABCMSC~1.TXT");
    fs::remove(root + "/about 21041.txt");
    EXPECT_EQ(shown(root),
              (std::map<std::string, std::string>{{"about 2499.txt", "ABCMSC~2.TXT"}}));
    EXPECT_FALSE(resolve_existing("ABCMSC~1.TXT", host)) << host;
    touch("about 21041.txt");  // the same host name again: its name comes back with it
    EXPECT_EQ(shown(root).at("about 21041.txt"), "ABCMSC~1.TXT");
}

TEST_F(names_fixture, a_name_given_is_kept_against_case_variants_that_sort_first) {
    touch("readme.txt");
    EXPECT_EQ(shown(root).at("readme.txt"), "README.TXT");
    touch("README.TXT");  // sorts first, and would take the name in a fresh run
    touch("ReadMe.txt");
    const std::map<std::string, std::string> now = shown(root);
    EXPECT_EQ(now.at("readme.txt"), "README.TXT");
    EXPECT_NE(now.at("README.TXT"), "README.TXT");
    for (const char* typed : {"README.TXT", "readme.txt", "C:\\README.TXT"}) {
        std::string host;
        ASSERT_TRUE(resolve_existing(typed, host)) << typed;
        EXPECT_EQ(host, root + "/readme.txt") << typed;
    }
    // Its own name, shown while it was there, stays its own after it goes.
    fs::remove(root + "/readme.txt");
    std::string host;
    EXPECT_FALSE(resolve_existing("README.TXT", host)) << host;
}

TEST_F(names_fixture, an_alias_stays_while_other_files_come_and_go) {
    touch("LongFileName.text");
    EXPECT_EQ(shown(root).at("LongFileName.text"), "LO38VR~1.TEX");
    for (int i = 0; i < 40; ++i) touch("longfilename number " + std::to_string(i) + ".text");
    touch("LONGFILE.TEX");
    touch("Longfilename.text");
    EXPECT_EQ(shown(root).at("LongFileName.text"), "LO38VR~1.TEX");
    for (int i = 0; i < 40; i += 2)
        fs::remove(root + "/longfilename number " + std::to_string(i) + ".text");
    fs::remove(root + "/Longfilename.text");
    EXPECT_EQ(shown(root).at("LongFileName.text"), "LO38VR~1.TEX");
    // And the alias found in one listing still opens the same file afterwards.
    std::string host;
    ASSERT_TRUE(resolve_existing("LO38VR~1.TEX", host));
    EXPECT_EQ(host, root + "/LongFileName.text");
}

TEST_F(names_fixture, dos_names_resolve_by_alias_or_real_name_in_any_case) {
    touch("README.TXT");
    touch("readme.txt");
    touch("LongFileName.text");
    touch("FOO");
    fs::create_directories(root + "/Sub Dir/inner");
    std::ofstream(root + "/Sub Dir/inner/Deep.txt") << "x";
    fs::create_symlink("Sub Dir", root + "/linked");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"README.TXT", "README.TXT"},
        {"readme.txt", "README.TXT"},  // the shown name wins over the other spelling
        {"RELBGH~1.TXT", "readme.txt"},
        {"relbgh~1.txt", "readme.txt"},
        {"lo38vr~1.TEX", "LongFileName.text"},
        {"longfilename.TEXT", "LongFileName.text"},
        {"foo.", "FOO"},
        {"C:FOO", "FOO"},
        {"c:\\foo", "FOO"},
        {"/FOO", "FOO"},
        {"SUBDIR~1", ""},  // no such alias
        {"nothing.txt", ""},
        {"README.TXT\\X", ""},  // a file has nothing below it
        {"README.TXT\\..", ""},
        {"README.TXT\\", ""},
        {"linked\\", "linked"},
        {"D:\\FOO", ""},         // unmapped drive
        {"..\\..\\FOO", "FOO"},  // ".." at the root stays there
        {"\\", "."},             // "." here stands for the drive's root
        {".", "."},
        {"linked\\INNER\\deep.TXT", "linked/inner/Deep.txt"},
        {"linked\\inner\\..\\..\\FOO", "FOO"},  // ".." goes back the way it came
    };
    const std::string sub_alias = shown(root).at("Sub Dir");
    for (const auto& [dos, host] : cases) {
        std::string found;
        const bool ok = resolve_existing(dos.c_str(), found);
        if (host.empty()) {
            EXPECT_FALSE(ok) << dos << " gave " << found;
        } else {
            EXPECT_TRUE(ok) << dos;
            EXPECT_EQ(found, host == "." ? root : root + "/" + host) << dos;
        }
    }
    std::string found;
    ASSERT_TRUE(resolve_existing((sub_alias + "\\inner\\DEEP.TXT").c_str(), found));
    EXPECT_EQ(found, root + "/Sub Dir/inner/Deep.txt");

    std::string dir, last;
    ASSERT_TRUE(resolve_parent("linked/INNER/new file.TXT", dir, last));
    EXPECT_EQ(dir, root + "/linked/inner");
    EXPECT_EQ(last, "new file.TXT");
    EXPECT_FALSE(resolve_parent("missing\\X.TXT", dir, last));
    EXPECT_FALSE(resolve_parent("FOO\\X.TXT", dir, last));
    EXPECT_FALSE(resolve_parent("C:\\", dir, last));
}

TEST_F(names_fixture, names_dos_refuses_are_never_created) {
    const std::vector<std::pair<std::string, bool>> names = {
        {"GOOD.TXT", true},
        {"long name.text", true},
        {"a+b", true},
        {"caf\xc3\xa9", true},
        {"", false},
        {"A*B", false},
        {"A?B", false},
        {"*.*", false},
        {"A\x01"
         "B",
         false},
        {"TAB\tX", false},
        {"A:B", false},
        {"A\\B", false},
        {"A/B", false},
        {".", false},
        {"..", false},
        {"...", false},
        {"A<B", false},
        {"A|B", false},
        {"A\x7f", false},
    };
    for (const auto& [name, valid] : names) EXPECT_EQ(valid_dos_name(name), valid) << name;

    const std::set<std::string> before = host_names();
    for (const char* path : {"A*B.TXT", "A?B", "*.*", "C:", "\\", "DIR\\", "..", ".", "BAD\x02",
                             "A:B", "missing\\NEW.TXT", "E:NEW.TXT", ""}) {
        std::string host;
        EXPECT_FALSE(resolve_for_create(path, host)) << path << " gave " << host;
        EXPECT_EQ(dos_make_dir(path), -1) << path;
    }
    EXPECT_EQ(host_names(), before);
}

TEST_F(names_fixture, new_names_keep_their_case_and_existing_ones_are_reused) {
    touch("LongFileName.text");
    touch("README.TXT");
    fs::create_directory(root + "/Sub");
    mkfifo((root + "/pipe").c_str(), 0644);
    fs::create_symlink("nowhere", root + "/dangling");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"NewFile.Txt", "NewFile.Txt"},
        {"sub\\Made Here.c", "Sub/Made Her.c"},  // cut to 8.3 as DOS would, case kept
        {"readme.TXT", "README.TXT"},
        {"lo38vr~1.tex", "LongFileName.text"},
        {"TRAIL.", "TRAIL"},
        {"pipe", ""},      // a FIFO holds the name: never open it
        {"dangling", ""},  // would create the link's target
    };
    for (const auto& [dos, host] : cases) {
        std::string found;
        const bool ok = resolve_for_create(dos.c_str(), found);
        if (host.empty()) {
            EXPECT_FALSE(ok) << dos;
        } else {
            EXPECT_TRUE(ok) << dos;
            EXPECT_EQ(found, root + "/" + host) << dos;
        }
    }
    EXPECT_FALSE(fs::exists(root + "/NewFile.Txt"));  // resolving creates nothing
    EXPECT_FALSE(fs::exists(root + "/nowhere"));
}

TEST_F(names_fixture, the_hard_tree_lists_only_files_and_directories) {
    make_hard_tree();
    const std::vector<dos_dir_entry> listing = list_directory(root);
    std::map<std::string, const dos_dir_entry*> by_host;
    std::set<std::string> dos_names;
    for (const dos_dir_entry& entry : listing) {
        by_host[entry.host_name] = &entry;
        EXPECT_TRUE(only_dos_characters(entry.dos_name))
            << entry.host_name << " -> " << entry.dos_name;
        EXPECT_TRUE(dos_names.insert(entry.dos_name).second) << "duplicate " << entry.dos_name;
    }
    EXPECT_EQ(by_host.count("pipe"), 0u);
    EXPECT_EQ(by_host.count("dangling"), 0u);
    EXPECT_EQ(by_host.count("."), 0u);
    EXPECT_EQ(by_host.count(".."), 0u);
    ASSERT_EQ(by_host.count("linkdir"), 1u);
    EXPECT_TRUE(by_host["linkdir"]->is_directory);
    ASSERT_EQ(by_host.count("linkfile.txt"), 1u);
    EXPECT_FALSE(by_host["linkfile.txt"]->is_directory);
    ASSERT_EQ(by_host.count("LOCKED"), 1u);
    EXPECT_TRUE(by_host["LOCKED"]->is_directory);
    EXPECT_EQ(by_host["README.TXT"]->dos_name, "README.TXT");
    EXPECT_EQ(by_host["readme.txt"]->dos_name, "RELBGH~1.TXT");
    EXPECT_EQ(by_host["EXACTLY8.TXT"]->dos_name, "EXACTLY8.TXT");
    EXPECT_EQ(by_host["READONLY.TXT"]->dos_name, "READONLY.TXT");
    EXPECT_EQ(listing.size(), 19u);

    // Sorted by host name in byte order.
    for (std::size_t i = 1; i < listing.size(); ++i)
        EXPECT_LT(listing[i - 1].host_name, listing[i].host_name);

    std::string host;
    EXPECT_TRUE(resolve_existing("LINKDIR\\inner.txt", host));
    EXPECT_EQ(host, root + "/linkdir/INNER.TXT");
    EXPECT_FALSE(resolve_existing("PIPE", host));
    EXPECT_FALSE(resolve_existing("DANGLING", host));
    const std::vector<dos_dir_entry> deep = list_directory(root + "/SUBDIR");
    ASSERT_EQ(deep.size(), 2u);
    EXPECT_EQ(deep[0].dos_name, "INNER.TXT");
    EXPECT_EQ(deep[1].dos_name, "DEEP");
    EXPECT_TRUE(list_directory(root + "/no such directory").empty());
    EXPECT_TRUE(list_directory(root + "/README.TXT").empty());
}

TEST_F(names_fixture, host_paths_map_back_to_dos_paths) {
    touch("LongFileName.text");
    fs::create_directories(root + "/sub/Deeper Dir");
    fs::create_symlink(root + "/sub", "/tmp/" + fs::path(root).filename().string() + "_link");
    const std::string outside_link = "/tmp/" + fs::path(root).filename().string() + "_link";
    const std::string deeper = shown(root + "/sub").at("Deeper Dir");

    EXPECT_EQ(dos_path_of(root), "C:\\");
    EXPECT_EQ(dos_path_of(root + "/"), "C:\\");
    EXPECT_EQ(dos_path_of(root + "/LongFileName.text"), "C:\\LO38VR~1.TEX");
    EXPECT_EQ(dos_path_of(root + "/sub/Deeper Dir"), "C:\\SUB\\" + deeper);
    EXPECT_EQ(dos_path_of(root + "/sub/./x/../Deeper Dir"), "C:\\SUB\\" + deeper);
    EXPECT_EQ(dos_path_of("sub"), "C:\\SUB");  // relative to the working directory
    EXPECT_EQ(dos_path_of(outside_link + "/Deeper Dir"),
              "C:\\SUB\\" + deeper);  // found through its real path
    EXPECT_EQ(dos_path_of("/"), "");
    EXPECT_EQ(dos_path_of(root + "/.."), "");
    fs::remove(outside_link);
}

TEST_F(names_fixture, an_unreadable_directory_shows_but_lists_empty) {
    make_hard_tree();
    std::string host;
    ASSERT_TRUE(resolve_existing("LOCKED", host));
    EXPECT_EQ(host, root + "/LOCKED");
    // The superuser reads every directory; the rest holds for everyone else.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    EXPECT_TRUE(list_directory(root + "/LOCKED").empty());
    EXPECT_FALSE(resolve_existing("LOCKED\\SECRET.TXT", host));
    EXPECT_EQ(dos_change_dir("LOCKED"), -1);
}

TEST_F(names_fixture, a_kept_listing_still_shows_every_host_change) {
    touch("keep.txt");
    touch("gone.txt");
    fs::create_directory(root + "/sub");
    std::ofstream(root + "/sub/target.txt") << "t";
    fs::create_symlink("sub/target.txt", root + "/link.txt");
    let_directories_settle();
    std::string host;
    ASSERT_TRUE(resolve_existing("link.txt", host));
    const std::size_t reads = host_directory_reads();
    EXPECT_EQ(shown(root).size(), 4u);
    EXPECT_EQ(shown(root).size(), 4u);
    EXPECT_EQ(host_directory_reads(), reads) << "a settled directory is read once";

    // The link's target goes away, its directory unchanged: the link is no
    // entry any more, and creating through it would make the target.
    fs::remove(root + "/sub/target.txt");
    EXPECT_FALSE(resolve_existing("link.txt", host));
    EXPECT_FALSE(resolve_for_create("link.txt", host));
    EXPECT_FALSE(fs::exists(root + "/sub/target.txt"));
    // Made a directory, the target shows as one.
    fs::create_directory(root + "/sub/target.txt");
    host_location location;
    ASSERT_TRUE(locate_path("link.txt\\", location));
    EXPECT_TRUE(location.is_directory);

    // Each change of the directory itself shows at the next look-up.
    touch("new file.txt");
    fs::remove(root + "/gone.txt");
    fs::rename(root + "/keep.txt", root + "/kept.txt");
    EXPECT_EQ(shown(root),
              (std::map<std::string, std::string>{{"kept.txt", "KEPT.TXT"},
                                                  {"link.txt", "LINK.TXT"},
                                                  {"new file.txt", shown_name("new file.txt")},
                                                  {"sub", "SUB"}}));
    EXPECT_FALSE(resolve_existing("gone.txt", host));
    EXPECT_FALSE(resolve_existing("keep.txt", host));
    EXPECT_TRUE(resolve_existing("kept.txt", host));
}

TEST_F(names_fixture, resolving_every_name_of_a_full_directory_reads_it_once) {
    // Lower-case host names: none is found by its upper-case spelling alone.
    constexpr int FILES = 1024;
    for (int i = 0; i < FILES; ++i) {
        touch("file" + std::to_string(i) + ".dat");
        touch("Long Name " + std::to_string(i) + ".data");
    }
    let_directories_settle();
    const std::size_t before = host_directory_reads();
    const std::map<std::string, std::string> names = shown(root);
    for (const auto& [host_name, dos_name] : names) {
        std::string host;
        ASSERT_TRUE(resolve_existing(dos_name.c_str(), host)) << dos_name;
        EXPECT_EQ(host, root + "/" + host_name);
        ASSERT_TRUE(resolve_for_create(("C:\\" + dos_name).c_str(), host)) << dos_name;
    }
    EXPECT_EQ(host_directory_reads(), before + 1);
}
