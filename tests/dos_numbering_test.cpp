// The shown names of a directory are those of a numbering in host-name byte
// order, whatever order the host keeps its entries in: real 8.3 names first
// (the first of a case group in byte order takes one), then the lowest alias
// digit free. And a scan stopped by a full table holds its directory's
// listing only until the next scan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dirtable_fixture.h"
#include "dos/layer.h"
#include "dos/listing.h"
#include "dos/names_paths.h"
#include "support/mapped_drives.h"
#include "support/redirected_fd.h"

namespace {

struct numbering_case {
    const char* what;
    std::map<std::string, std::string> shown;  // host name: shown name
};

// Each group's host names are made in an order of their own, so that the
// host's order is seldom byte order.
const numbering_case numbering_cases[] = {
    {"fourteen names wanting one alias, around real names that look like three of its aliases",
     {
         {"COWDJW~3.TXT", "COWDJW~3.TXT"},
         {"COWDJ~12.TXT", "COWDJ~12.TXT"},
         {"cowdj~13.txt", "COWDJ~13.TXT"},
         {"co collide 1218762.txt", "COWDJW~1.TXT"},
         {"co collide 1583235.txt", "COWDJW~2.TXT"},
         {"co collide 1628167.txt", "COWDJW~4.TXT"},
         {"co collide 2479906.txt", "COWDJW~5.TXT"},
         {"co collide 272527.txt", "COWDJW~6.TXT"},
         {"co collide 2773310.txt", "COWDJW~7.TXT"},
         {"co collide 3004558.txt", "COWDJW~8.TXT"},
         {"co collide 320088.txt", "COWDJW~9.TXT"},
         {"co collide 3507941.txt", "COWDJ~10.TXT"},
         {"co collide 3667245.txt", "COWDJ~11.TXT"},
         {"co collide 4362596.txt", "COWDJ~14.TXT"},
         {"co collide 4512089.txt", "COWDJ~15.TXT"},
         {"co collide 4700273.txt", "COWDJ~16.TXT"},
         {"co collide 4757710.txt", "COWDJ~17.TXT"},
     }},
    {"a real name lost to its case group wants the first alias of a long name before it",
     {
         {"CO12.TXT", "CO12.TXT"},
         {"co collide 1713461.txt", "CORJGM~1.TXT"},
         {"co12.txt", "CORJGM~2.TXT"},
     }},
    {"a real name lost to its case group wants the first alias of a long name after it",
     {
         {"CO12.TXT", "CO12.TXT"},
         {"co12.txt", "CORJGM~1.TXT"},
         {"coz collide 1884727.txt", "CORJGM~2.TXT"},
     }},
    {"the first of a case group in byte order takes the name, not the upper-case one",
     {
         {"README.TX", "README.TX"},
         {"Readme.txt", "README.TXT"},
         {"read me later.txt", "REAJLL~1.TXT"},
         {"readme.txt", "RELBGH~1.TXT"},
     }},
};

TEST(shown_names, follow_the_byte_order_whatever_order_the_host_keeps) {
    std::mt19937 random(3);
    for (const numbering_case& c : numbering_cases) {
        for (int round = 0; round < 3; ++round) {
            mapped_drives drives;
            const std::string& root = drives.root('C');
            std::vector<std::string> names;
            for (const auto& [host, shown] : c.shown) names.push_back(host);
            std::shuffle(names.begin(), names.end(), random);
            for (const std::string& name : names) {
                const int fd = open((root + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
                ASSERT_GE(fd, 0) << name;
                close(fd);
            }
            std::map<std::string, std::string> listed;
            for (const dos_dir_entry& entry : fresh_listing(root))
                listed[entry.host_name] = entry.dos_name;
            EXPECT_EQ(listed, c.shown) << c.what;
        }
    }
}

TEST(alias_hashes, side_by_side_equal_one_at_a_time) {
    // Lengths that end in every lane first, and a count that leaves some over.
    const std::vector<std::string> hosts = {"holiday photo number 000001.jpeg",
                                            "a",
                                            "",
                                            "long file name 0000001.text",
                                            "x.y",
                                            "holiday photo number 000002.jpeg",
                                            "report for the year.doc",
                                            "ab",
                                            ".profile",
                                            "caf\xC3\xA9 menu.txt",
                                            "7"};
    EXPECT_EQ(alias_hash("a"), 0xE40C292Cu) << "FNV-1a";
    std::vector<std::string_view> views(hosts.begin(), hosts.end());
    std::vector<std::uint32_t> hashes(hosts.size());
    alias_hashes(views.data(), views.size(), hashes.data());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        EXPECT_EQ(hashes[i], alias_hash(hosts[i])) << hosts[i];
        EXPECT_EQ(make_alias(hosts[i], 2, hashes[i]), make_alias(hosts[i], 2)) << hosts[i];
    }
}

// Loads nothing but runs a scan from deeper in the stack, where a search
// started from a buffer of its own would be a second search.
int scan_from_deeper(int max) {
    volatile char room[4096];
    room[0] = 0;
    return scan_directory("*.*", max, nullptr) + room[0];
}

TEST(scan_directory, a_scan_stopped_by_a_full_table_holds_its_listing_only_until_the_next) {
    dos_world world;
    for (int i = 0; i < 6; ++i) world.c.write("A/F" + std::to_string(i) + ".DAT", "");
    for (int i = 0; i < 6; ++i) world.c.write("B/G" + std::to_string(i) + ".DAT", "");
    stdout_capture output;
    ASSERT_EQ(dos_change_dir("A"), 0);
    EXPECT_EQ(scan_directory("*.*", 3, nullptr), 3);  // stopped: the search is not at its end
    ASSERT_EQ(dos_change_dir("\\B"), 0);
    EXPECT_EQ(scan_from_deeper(3), 3);
    forget_listings();
    // B's listing, held by the search of the scan that stopped last; A's is gone.
    EXPECT_EQ(listings_in_being(), 1u);
}

}  // namespace
