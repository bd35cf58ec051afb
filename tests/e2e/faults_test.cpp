// Faults of the disk: a full disk (a file-size limit, and a small tmpfs where
// one can be mounted) during every command that writes a file, and files and
// directories that cannot be read, written or changed. Each time the source
// stays as it was, no partial output is left, the message is shown, the table
// still matches the disk and the browser goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "arc_encoder.h"
#include "support/e2e_support.h"
#include "support/sandbox_support.h"

namespace {

using e2e::names_in;
using e2e::type;

// The browser answers ? with its status: it went on after the fault. The
// status counts the table's entries; they must be the directory's.
void expect_browser_goes_on(pty_session& s, std::size_t entries_on_disk) {
    s.send("?");
    ASSERT_TRUE(s.expect(" in " + std::to_string(entries_on_disk) + " files.", 5000))
        << s.transcript().substr(s.transcript().size() > 600 ? s.transcript().size() - 600 : 0);
    ASSERT_TRUE(s.expect("used for memory buffer."));
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.transcript().find("Sanitizer"), std::string::npos);
}

// One file-writing command: what is loaded (the first argument) and the keys
// from the first entry line on.
struct writing_command {
    const char* what;
    const char* loaded;
    std::string keys;
};

const std::vector<writing_command>& writing_commands() {
    static const std::vector<writing_command> commands = {
        {"C", "BIG.TXT", "CD:\r"},
        {"M", "BIG.TXT", "TMD:\r"},
        {"squeeze", "BIG.TXT", "TQSD:\r"},
        {"unsqueeze", "BIG.TQT", "TQUD:\r"},
        {"C of a member", "BIG.ARC", "ZCD:\r"},
        {"M of members", "BIG.ARC", "ZW*.*\rMD:\r"},
    };
    return commands;
}

// C: BIG.TXT (about 90 KB of text), BIG.TQT (it squeezed) and BIG.ARC (it
// Crunched); D: is where the output goes.
void write_sources(const temp_dir& c) {
    const std::string text = sandbox::text_lines(3000, "a text that squeezes");
    c.write("BIG.TXT", text);
    c.write("BIG.TQT", sandbox::squeezed(text, "BIG.TXT"));
    const arc_encoder::bytes archive =
        arc_encoder::archive({arc_encoder::make_member("BIG.TXT", 8, arc_encoder::to_bytes(text))});
    c.write("BIG.ARC", std::string(archive.begin(), archive.end()));
}

void run_on_full_disk(const writing_command& command, const std::string& destination,
                      long file_size_limit) {
    SCOPED_TRACE(command.what);
    temp_dir c;
    write_sources(c);
    const auto before = sandbox::snapshot(c.path());
    const auto destination_before = names_in(destination);
    pty_options o = e2e::session_in(c);
    e2e::add_drive(o, 'D', destination);
    o.args = {command.loaded};
    o.file_size_limit = file_size_limit;
    pty_session s(o);
    ASSERT_TRUE(s.expect("   1. C:BIG")) << s.transcript();
    type(s, command.keys);
    ASSERT_TRUE(s.expect("\a\r\nInsufficient space left on D: (", 10000)) << s.transcript();
    ASSERT_TRUE(s.expect(". C:BIG")) << s.transcript();         // the entry line again
    if (std::string(command.loaded) == "BIG.ARC") s.send("Z");  // out of the archive again
    expect_browser_goes_on(s, 1);
    EXPECT_EQ(sandbox::snapshot(c.path()), before) << "the source changed";
    EXPECT_EQ(names_in(destination), destination_before) << "partial output was left";
}

TEST(full_disk, a_file_size_limit_during_every_writing_command) {
    for (const writing_command& command : writing_commands()) {
        temp_dir d;
        run_on_full_disk(command, d.path(), 20000);
    }
}

TEST(full_disk, a_small_file_system_during_every_writing_command) {
    temp_dir host;
    e2e::small_disk disk(host, 32);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    // Half the disk is taken, so no output fits; the file there stays.
    host.write("disk/TAKEN.BIN", std::string(16 * 1024, 't'));
    for (const writing_command& command : writing_commands())
        run_on_full_disk(command, disk.path(), -1);
    EXPECT_EQ(names_in(disk.path()), std::vector<std::string>{"TAKEN.BIN"});
}

TEST(permissions, unreadable_files_and_unwritable_directories_give_their_messages) {
    if (!runs_unprivileged("ambrel")) GTEST_SKIP() << "nobody cannot run the built program here";
    struct permission_case {
        const char* what;
        const char* loaded;  // in C:, where UNREAD.TXT cannot be read and LOCKED\ not written
        std::string keys;
        std::string message;
        std::size_t entries;  // what the table holds afterwards, as the disk does
    };
    const permission_case cases[] = {
        {"C of an unreadable file", "UNREAD.TXT", "CD:\r",
         "\a\r\nCan't open file \"UNREAD.TXT\".\r\n", 1},
        {"V of an unreadable file", "UNREAD.TXT", "V", "\a\r\nCan't open file \"UNREAD.TXT\".\r\n",
         1},
        {"squeeze of an unreadable file", "UNREAD.TXT", "TQSD:\r",
         "\a\r\nCan't open file \"UNREAD.TXT\".\r\n", 1},
        {"C into a directory that cannot be written", "OK.TXT", "CLOCKED\r",
         "\a\r\nCan't create file \"LOCKED\\OK.TXT\".\r\n", 1},
        {"D of a file in a directory that cannot be written", "LOCKED\\IN.TXT", "DY",
         "\a\r\nCan't erase IN.TXT!\r\n", 1},
        {"E of files in a directory that cannot be written", "LOCKED\\*.*", "W*.*\rETN",
         "\a\r\nCan't erase ", 4},  // . and .. too
        {"R in a directory that cannot be written", "LOCKED\\IN.TXT", "RNEW.TXT\r",
         "\a\r\n  File cannot be renamed!", 1},
    };
    for (const permission_case& pc : cases) {
        SCOPED_TRACE(pc.what);
        temp_dir c;
        temp_dir d;
        c.write("OK.TXT", "ok\n");
        const std::string unreadable = c.write("UNREAD.TXT", "secret\n");
        c.write("LOCKED/IN.TXT", "in\n");
        c.write("LOCKED/TWO.TXT", "two\n");
        e2e::give_to_child(c.path());
        e2e::give_to_child(d.path());
        ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
        ASSERT_EQ(::chmod((c.path() + "/LOCKED").c_str(), 0555), 0);
        const auto before = sandbox::snapshot(c.path());
        pty_options o = e2e::session_in(c);
        e2e::add_drive(o, 'D', d.path());
        o.args = {pc.loaded};
        o.unprivileged = true;
        pty_session s(o);
        ASSERT_TRUE(s.expect("   1. ")) << s.transcript();
        type(s, pc.keys);
        ASSERT_TRUE(s.expect(pc.message)) << s.transcript();
        ASSERT_TRUE(s.expect(" :")) << s.transcript();  // an entry line again
        expect_browser_goes_on(s, pc.entries);
        EXPECT_EQ(sandbox::snapshot(c.path()), before) << "a file changed";
        EXPECT_TRUE(names_in(d.path()).empty());
    }
}

}  // namespace
