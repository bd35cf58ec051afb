// Names typed for new files: cut to 8.3 as DOS cuts them, and the alias of
// the file being read (a copy's source) made under that file's host name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dos/dos.h"
#include "dos/layer.h"
#include "support/mapped_drives.h"

namespace fs = std::filesystem;

namespace {

TEST(typed_names, cut_as_dos_cuts_them) {
    const std::pair<const char*, const char*> cases[] = {
        {"LONGNAME123.TXT", "LONGNAME.TXT"},
        {"ABC.DEFG", "ABC.DEF"},
        {"TWO.TXT.", "TWO.TXT"},
        {"A.B.C", "A.B"},
        {"lower-case-name.text", "lower-ca.tex"},
        {"my long report.docx", "my long.doc"},  // the blank padding goes
        {"NAME.", "NAME"},
        {"README.TXT", "README.TXT"},
        {"readme.txt", "readme.txt"},  // valid as it is: the case stays
        {".profile", ".profile"},      // no base: left to the host
        {"   .txt", "   .txt"},
        {"EIGHTCHR", "EIGHTCHR"},
        {"NINECHARS", "NINECHAR"},
    };
    for (const auto& [typed, cut] : cases) EXPECT_EQ(cut_dos_name(typed), cut) << typed;
}

TEST(typed_names, one_typed_name_always_reaches_one_file) {
    mapped_drives drives("C");
    const std::string& root = drives.root('C');
    std::string host;
    ASSERT_TRUE(resolve_for_create("LONGNAME123.TXT", host));
    EXPECT_EQ(host, root + "/LONGNAME.TXT");
    const int made = dos_create("LONGNAME123.TXT", 0);
    ASSERT_GE(made, 0);
    dos_close(made);
    for (const char* again : {"LONGNAME123.TXT", "longname.txt", "LONGNAME999.TXTX"}) {
        ASSERT_TRUE(resolve_existing(again, host)) << again;
        EXPECT_EQ(host, root + "/LONGNAME.TXT") << again;
    }
    // A host name typed whole still names its own file.
    fs::create_directory(root + "/Long Directory");
    ASSERT_TRUE(resolve_existing("Long Directory", host));
    EXPECT_EQ(host, root + "/Long Directory");
}

TEST(typed_names, the_alias_of_the_file_being_read_takes_its_host_name) {
    mapped_drives drives("C");
    const std::string& root = drives.root('C');
    const std::string long_name = "my long report.docx";
    drives.dir('C').write(long_name, "data");
    drives.dir('C').write("plain.txt", "data");
    drives.dir('C').mkdir("SUB");
    const std::string alias = shown_name(long_name);
    const std::string target = "SUB\\" + alias;
    std::string host;

    ASSERT_TRUE(resolve_for_create(target.c_str(), host));
    EXPECT_EQ(host, root + "/SUB/" + alias) << "no source read yet";
    const int source = dos_open(alias.c_str(), 0);
    ASSERT_GE(source, 0);
    ASSERT_TRUE(resolve_for_create(target.c_str(), host));
    EXPECT_EQ(host, root + "/SUB/" + long_name);
    // Closed before the copy is made (a source that fits the buffer): still its name.
    dos_close(source);
    ASSERT_TRUE(resolve_for_create(target.c_str(), host));
    EXPECT_EQ(host, root + "/SUB/" + long_name);
    // The next file read replaces it.
    const int other = dos_open("PLAIN.TXT", 0);
    ASSERT_GE(other, 0);
    dos_close(other);
    ASSERT_TRUE(resolve_for_create(target.c_str(), host));
    EXPECT_EQ(host, root + "/SUB/" + alias);
}

}  // namespace
