// The user.DOSATTRIB values shared with Samba: its records as it wrote them
// (tests/fixtures/samba/, made by make_fixtures.sh) read and updated in
// place, our hex text, damaged values, and read-only from either the
// permission or the value on real host files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dos/attributes.h"
#include "dos/dos.h"
#include "fixtures/samba/records.h"
#include "support/mapped_drives.h"

namespace {

using namespace samba_records;

constexpr int R = ATTR_READ_ONLY, H = ATTR_HIDDEN, S = ATTR_SYSTEM, D = ATTR_DIRECTORY,
              A = ATTR_ARCHIVE;

bytes text(const std::string& value) {
    return bytes(value.begin(), value.end());
}

struct record_case {
    const char* name;
    int attributes;     // what it reads as
    std::size_t field;  // offset of its attribute field
};
// Version 5 as Samba writes it (valid-fields mask 0x11 at 8, attributes at 12,
// creation time at 16); older versions carry "0x22" in front.
const record_case RECORDS[] = {
    {"v5_h", H, 12},           {"v5_s", S, 12},
    {"v5_r", R, 12},           {"v5_a", A, 12},
    {"v5_rs", R | S, 12},      {"v5_hs", H | S, 12},
    {"v5_rhs", R | H | S, 12}, {"v5_rhsa", R | H | S | A, 12},
    {"v5_h_h", 0, 12},         {"v5_dir_h", D | H, 12},
    {"v1_text", H | A, 12},    {"v2_text", H | A, 16},
    {"v3_text", H | A, 16},    {"v4_text", H | A, 16},
};

TEST(samba_records, read_as_samba_wrote_them) {
    for (const record_case& c : RECORDS) {
        const bytes value = fixture(c.name);
        ASSERT_FALSE(value.empty()) << c.name << ": fixture missing";
        EXPECT_EQ(attributes_in_value(value), c.attributes) << c.name;
        if (c.name[1] == '5') {
            ASSERT_EQ(value.size(), 24u) << c.name;
            EXPECT_EQ(get32(value, 8), 0x11u) << c.name << ": attributes and creation time valid";
        }
    }
}

TEST(samba_records, damaged_or_unknown_values_count_as_none) {
    bytes unknown_version = fixture("v5_h");
    unknown_version[2] = unknown_version[4] = 6;
    bytes versions_differ = fixture("v5_h");
    versions_differ[4] = 4;
    bytes version_zero = fixture("v5_h");
    version_zero[2] = version_zero[4] = 0;
    bytes attributes_invalid = fixture("v5_h");
    attributes_invalid[8] = 0x10;  // only the creation time is valid
    bytes older_without_mask = fixture("v3_text");
    older_without_mask[12] = 0;
    bytes text_not_hex = fixture("v3_text");
    text_not_hex[3] = 'g';
    struct damaged_case {
        const char* what;
        bytes value;
    };
    const damaged_case cases[] = {
        {"empty", {}},
        {"a lone NUL", {0}},
        {"unknown version", unknown_version},
        {"version and its repeat differ", versions_differ},
        {"version 0", version_zero},
        {"attributes marked invalid", attributes_invalid},
        {"text that is no hex in front of a record", text_not_hex},
        {"text, NUL and bytes that are no record", text(std::string("0x22\0xyz", 8))},
        {"hex text of more than 32 bits", text("0x123456789")},
    };
    for (const damaged_case& c : cases) EXPECT_EQ(attributes_in_value(c.value), -1) << c.what;
    // The hex text of an older record decides even where the mask marks its field invalid.
    EXPECT_EQ(attributes_in_value(older_without_mask), H | A);

    // Every record cut short reads as none, except where the cut leaves its text alone.
    for (const record_case& c : RECORDS) {
        const bytes value = fixture(c.name);
        for (std::size_t size = 0; size < value.size(); ++size) {
            const bytes cut(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(size));
            // "0x2", then "0x22" and its NUL
            const int text_alone = value[0] == 0 || size < 3 ? -1 : size == 3 ? H : H | A;
            EXPECT_EQ(attributes_in_value(cut), size < 6 ? text_alone : -1)
                << c.name << " " << size;
        }
    }
}

TEST(samba_records, text_and_fields_of_older_records_and_our_form) {
    // Older releases: the text is what counts where text and field differ.
    bytes disagreeing = fixture("v3_text");
    put32(disagreeing, 16, S);
    EXPECT_EQ(attributes_in_value(disagreeing), H | A);
    // Without text the field is read, in versions 1-4 as in 5.
    for (const char* name : {"v1_text", "v2_text", "v3_text", "v4_text"}) {
        const bytes old = fixture(name);
        const auto version = static_cast<std::uint8_t>(name[1] - '0');
        bytes untexted{0, 0, version, 0, version, 0, 0, 0};
        untexted.insert(untexted.end(), old.begin() + 12, old.end());
        EXPECT_EQ(attributes_in_value(untexted), H | A) << name;
        EXPECT_EQ(attributes_in_value(value_with_attributes(untexted, S)), S) << name;
        EXPECT_EQ(value_with_attributes(untexted, S)[0], 0) << name << ": still without text";
    }
    // Bits beyond DOS's (normal, temporary, not indexed) are not ours to show.
    bytes wider = fixture("v5_h");
    put32(wider, 12, 0x2182);
    EXPECT_EQ(attributes_in_value(wider), H);
    // Bytes after a record's fields are left to it.
    bytes longer = fixture("v5_s");
    longer.insert(longer.end(), {1, 2, 3, 4});
    EXPECT_EQ(attributes_in_value(longer), S);

    struct text_case {
        std::string value;
        int attributes;
    };
    const text_case ours[] = {
        {"0x22", H | A},     {std::string("0x4\0", 4), S},
        {"0X26", H | S | A}, {"0x00000021", R | A},
        {"0x10", D},         {"0x", -1},
        {"22", -1},          {" 0x2", -1},
    };
    for (const text_case& c : ours)
        EXPECT_EQ(attributes_in_value(text(c.value)), c.attributes) << c.value;
}

TEST(samba_records, writing_changes_only_the_attributes) {
    for (const record_case& c : RECORDS) {
        SCOPED_TRACE(c.name);
        const bytes old = fixture(c.name);
        for (int bits = 0; bits < 0x40; ++bits) {
            if ((bits & ATTR_VOLUME) != 0) continue;
            const bytes value = value_with_attributes(old, bits);
            ASSERT_EQ(attributes_in_value(value), bits) << bits;
            if (old[0] != 0) continue;  // with text: see below
            // Same record: only the attribute field differs.
            ASSERT_EQ(value.size(), old.size());
            bytes expected = old;
            put32(expected, c.field, static_cast<std::uint32_t>(bits));
            EXPECT_EQ(value, expected) << bits;
        }
    }
    // With text: the text and the field change; when the text gets shorter the
    // fields move up to the new alignment, and their bytes stay.
    for (const char* name : {"v1_text", "v2_text", "v3_text", "v4_text"}) {
        SCOPED_TRACE(name);
        const bytes old = fixture(name);
        const bytes same_length = value_with_attributes(old, R | H | S | A);
        bytes expected = old;
        expected[3] = '7';
        put32(expected, name[1] == '1' ? 12 : 16, 0x27);
        EXPECT_EQ(same_length, expected);

        const bytes shorter = value_with_attributes(old, R);
        ASSERT_EQ(shorter.size(), old.size() - 4);
        EXPECT_EQ(std::string(shorter.begin(), shorter.begin() + 4), std::string("0x1\0", 4));
        expected = old;
        put32(expected, name[1] == '1' ? 12 : 16, R);
        EXPECT_TRUE(std::equal(shorter.begin() + 8, shorter.end(), expected.begin() + 12));
        EXPECT_EQ(attributes_in_value(shorter), R);
    }
    // Bits beyond DOS's stay as Samba set them; a field marked invalid becomes valid.
    bytes wider = fixture("v5_h");
    put32(wider, 12, 0x2182);
    EXPECT_EQ(get32(value_with_attributes(wider, S), 12), 0x2184u);
    bytes invalid = fixture("v5_h");
    invalid[8] = 0x10;
    const bytes validated = value_with_attributes(invalid, S);
    EXPECT_EQ(get32(validated, 8), 0x11u);
    EXPECT_EQ(attributes_in_value(validated), S);
}

TEST(samba_records, anything_else_is_replaced_by_our_text) {
    bytes unknown_version = fixture("v5_h");
    unknown_version[2] = unknown_version[4] = 6;
    for (const bytes& old :
         {bytes{}, text("0x20"), text(std::string("0x6\0", 4)), text("junk"), unknown_version}) {
        EXPECT_EQ(value_with_attributes(old, H | A), text("0x22"));
        EXPECT_EQ(value_with_attributes(old, D | R), text("0x11"));
        EXPECT_EQ(value_with_attributes(old, 0), text("0x0"));
    }
}

// ---- On host files ---------------------------------------------------------

bool xattrs_work(const std::string& path) {
    return setxattr(path.c_str(), "user.DOSATTRIB", "0x20", 4, 0) == 0;
}

class samba_files : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!xattrs_work(drives.dir('C').write("probe"))) GTEST_SKIP() << "no user attributes";
    }
    // A file holding one of Samba's records.
    std::string file(const std::string& name, const char* record) {
        const std::string path = drives.dir('C').write(name, "old");
        EXPECT_TRUE(store_value(path, fixture(record)));
        return path;
    }
    mapped_drives drives{"C"};
};

TEST_F(samba_files, read_only_from_the_record_alone_refuses_writes_until_cleared) {
    const std::string path = file("RS.TXT", "v5_rs");
    ASSERT_TRUE(writable(path)) << "Samba leaves the permission as it was";
    EXPECT_EQ(dos_get_attributes("RS.TXT"), R | S);
    EXPECT_EQ(dos_open("RS.TXT", 1), -1);
    EXPECT_EQ(dos_open("RS.TXT", 2), -1);
    EXPECT_EQ(dos_create("RS.TXT", 0), -1);
    EXPECT_EQ(dos_delete("RS.TXT"), -1);
    const int reading = dos_open("RS.TXT", 0);
    EXPECT_GE(reading, 5);
    dos_close(reading);

    // Clearing read-only clears it in the record; the rest of the record stays.
    ASSERT_EQ(dos_set_attributes("RS.TXT", S | A), 0);
    EXPECT_EQ(dos_get_attributes("RS.TXT"), S | A);
    bytes expected = fixture("v5_rs");
    put32(expected, 12, S | A);
    EXPECT_EQ(stored_value(path), expected);
    EXPECT_TRUE(writable(path));
    EXPECT_EQ(dos_delete("RS.TXT"), 0);
}

TEST_F(samba_files, clearing_read_only_clears_permission_and_record) {
    const std::string path = file("R.TXT", "v5_r");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(dos_get_attributes("R.TXT"), R);
    ASSERT_EQ(dos_set_attributes("R.TXT", 0), 0);
    EXPECT_EQ(dos_get_attributes("R.TXT"), 0);
    EXPECT_TRUE(writable(path));
    EXPECT_EQ(get32(stored_value(path), 12), 0u);

    // Setting it puts it in both, and a new file gets our text with it.
    ASSERT_EQ(dos_set_attributes("R.TXT", R | H), 0);
    EXPECT_FALSE(writable(path));
    EXPECT_EQ(get32(stored_value(path), 12), static_cast<std::uint32_t>(R | H));
    const std::string plain = drives.dir('C').write("PLAIN.TXT", "x");
    ASSERT_EQ(dos_set_attributes("PLAIN.TXT", R | A), 0);
    EXPECT_EQ(stored_value(plain), text("0x21")) << "read-only kept for file servers too";
    EXPECT_FALSE(writable(plain));
}

TEST_F(samba_files, create_over_a_record_keeps_it) {
    const std::string path = file("H.TXT", "v5_h");
    const int h = dos_create("H.TXT", 0);
    ASSERT_GE(h, 5);
    EXPECT_EQ(dos_write(h, "new", 3), 3);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(dos_get_attributes("H.TXT"), A);
    bytes expected = fixture("v5_h");
    put32(expected, 12, A);
    EXPECT_EQ(stored_value(path), expected) << "creation time kept";
}

}  // namespace

// Attributes set by a user who may store the value but not change the mode
// (a root-owned file of mode 666 written by nobody): the request fails and the
// file reads as it did, its stored value untouched.
TEST(attributes_all_or_nothing, a_mode_that_cannot_change_leaves_the_stored_value) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file another user may not chmod";
    mapped_drives drives;
    const std::string& root = drives.root('C');
    ASSERT_EQ(chmod(root.c_str(), 0777), 0);
    const std::string path = root + "/SHARED.TXT";
    {
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    if (setxattr(path.c_str(), "user.DOSATTRIB", "0x20", 4, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const int before = dos_get_attributes("SHARED.TXT");
        const int result = dos_set_attributes("SHARED.TXT", R | H | S | A);
        _exit(result == -1 && dos_get_attributes("SHARED.TXT") == before ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the set did not fail, or changed what the file reads as";
    char value[16] = {};
    ASSERT_EQ(getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1), 4);
    EXPECT_STREQ(value, "0x20");
}
