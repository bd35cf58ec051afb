// Real archives: the committed fixtures (made by the arc tool and by our test
// encoder, proven by arc and nomarch when they were made) list and extract
// byte for byte through both the copy and the viewer's path, and, where the
// tools are installed, archives they make now and archives we write are
// checked against them live.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "arc/arc_internal.h"
#include "arc_encoder.h"
#include "fixtures/arc/fixture_data.h"
#include "support/pty_session.h"
#include "support/run_command.h"

namespace {

using arc_fixture::bytes;

const std::string FIXTURES = std::string(AMBL_SOURCE_DIR) + "/tests/fixtures/arc/";

std::map<std::string, bytes> expected_files() {
    std::map<std::string, bytes> files;
    for (auto& f : arc_fixture::data_files()) files[f.name] = f.data;
    return files;
}

bytes file_bytes(const std::string& path) {
    const std::string text = read_file(path);
    return bytes(text.begin(), text.end());
}

// Every member of the archive extracts to its data file with a matching CRC;
// the methods met are added to methods.
void check_archive(const bytes& archive, const std::string& what, std::set<int>& methods) {
    const auto expected = expected_files();
    const archive_listing listing = read_archive_bytes(archive);
    ASSERT_EQ(listing.stop, HEADER_END) << what;
    ASSERT_FALSE(listing.members.empty()) << what;
    for (const archive_member& m : listing.members) {
        const std::string name = m.header.name;
        const auto found = expected.find(name);
        ASSERT_NE(found, expected.end()) << what << ": " << name;
        ASSERT_LE(m.data_offset + m.header.packed_size, archive.size()) << what << ": " << name;
        EXPECT_EQ(m.header.unpacked_size, static_cast<std::int32_t>(found->second.size()))
            << what << ": " << name;
        // As the program reads a member: from the archive, which goes on after
        // it, bounded by its header's sizes.
        const unpacked_member u = unpack_archive_member(archive, m);
        EXPECT_EQ(u.result, UNPACK_DONE)
            << what << ": " << name << " method " << int(m.header.method);
        EXPECT_TRUE(u.bytes == found->second)
            << what << ": " << name << " method " << int(m.header.method);
        EXPECT_TRUE(read_archive_member(archive, m) == found->second)
            << "viewer, " << what << ": " << name;
        methods.insert(m.header.method);
    }
}

TEST(arc_fixtures, every_method_extracts_byte_for_byte) {
    std::set<int> methods;
    for (const char* name : {"ARC_A.ARC", "ARC_AQ.ARC", "ARC_AS.ARC", "METHOD1.ARC", "METHOD4.ARC",
                             "METHOD5.ARC", "METHOD6.ARC", "METHOD7.ARC"}) {
        const bytes archive = file_bytes(FIXTURES + name);
        ASSERT_FALSE(archive.empty()) << name;
        check_archive(archive, name, methods);
    }
    // Method 1 is written by the encoder only; 2, 3, 8 and 9 by arc itself.
    EXPECT_EQ(methods, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(arc_fixtures, the_table_filling_text_reaches_thirteen_bit_codes_when_squashed) {
    const bytes archive = file_bytes(FIXTURES + "ARC_AQ.ARC");
    const archive_listing listing = read_archive_bytes(archive);
    bool seen = false;
    for (const archive_member& m : listing.members) {
        if (std::string(m.header.name) != "WORDS.TXT") continue;
        seen = true;
        const member_decoder_ptr decoder = make_member_decoder();
        unpack_member_bytes(9, std::span(archive).subspan(m.data_offset, m.header.packed_size),
                            m.header.crc, NO_UNPACKED_BOUND, decoder.get());
        EXPECT_EQ(decoder->lzw.code_bits, 13);
    }
    EXPECT_TRUE(seen);
}

// ---- Live checks against the installed tools ----

bool have_tools() {
    return have_program("arc") && have_program("nomarch");
}

class arc_interop : public ::testing::Test {
   protected:
    temp_dir dir;
    void SetUp() override {
        if (!have_tools())
            GTEST_SKIP() << "arc or nomarch is not installed: live interop checks skipped";
        for (auto& f : arc_fixture::data_files())
            dir.write("data/" + f.name, std::string(f.data.begin(), f.data.end()));
    }
};

TEST_F(arc_interop, archives_arc_makes_now_extract_here) {
    std::set<int> methods;
    // Every data file: those arc squeezes too, with a bit stream cut short.
    std::vector<std::string> all;
    for (auto& f : arc_fixture::data_files()) all.push_back(f.name);
    for (const char* way : {"a", "aq", "as"}) {
        std::vector<std::string> command = {"arc", way, "../A.ARC"};
        command.insert(command.end(), all.begin(), all.end());
        std::remove((dir.path() + "/A.ARC").c_str());
        command_options options;
        options.cwd = dir.path() + "/data";
        const command_result made = run_command(command, options);
        ASSERT_EQ(made.status, 0) << command[1] << ": " << made.out << made.err;
        check_archive(file_bytes(dir.path() + "/A.ARC"), "arc " + command[1], methods);
    }
    EXPECT_TRUE(methods.count(8) && methods.count(9) && methods.count(2) && methods.count(3) &&
                methods.count(4));
}

TEST_F(arc_interop, members_we_encode_extract_with_both_tools) {
    for (int method : {1, 2, 3, 5, 6, 7, 8, 9}) {
        std::vector<arc_encoder::member> members;
        for (auto& f : arc_fixture::data_files()) {
            // Both tools give an empty member of methods 5-7 a stray byte.
            if (f.data.empty() && method >= 5) continue;
            members.push_back(arc_encoder::make_member(f.name, method, f.data));
        }
        const bytes archive = arc_encoder::archive(members);
        const std::string path = dir.write("M" + std::to_string(method) + ".ARC",
                                           std::string(archive.begin(), archive.end()));
        for (const std::string tool : {"arc", "nomarch"}) {
            if (tool == "nomarch" && method == 7) continue;  // nomarch cannot read method 7
            const std::string out = dir.mkdir("out" + std::to_string(method) + tool);
            command_options options;
            options.cwd = out;
            const command_result run =
                run_command(tool == "arc" ? std::vector<std::string>{"arc", "x", path}
                                          : std::vector<std::string>{"nomarch", path},
                            options);
            EXPECT_EQ(run.out.find("CRC"), std::string::npos)
                << tool << " method " << method << run.out;
            for (const arc_encoder::member& m : members) {
                std::string name = m.name;
                if (tool == "nomarch")
                    for (char& c : name)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                EXPECT_TRUE(file_bytes(out + "/" + name) == expected_files()[m.name])
                    << tool << " method " << method << ": " << m.name;
            }
        }
    }
}

}  // namespace
