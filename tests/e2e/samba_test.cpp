// Attributes shared with Samba both ways. The live tests run Debian's smbd for
// themselves (a private configuration from tests/fixtures/samba/smb.conf.in,
// guests on the session's drive C on a free port of 127.0.0.1), set
// attributes with smbclient and read them in ambrel's long entry line, and set
// them with Y and read them with smbclient. Without samba and smbclient they
// skip; the records committed beside the configuration keep D and C over them
// tested everywhere.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/samba/records.h"
#include "support/commands_e2e_support.h"
#include "support/run_command.h"

using namespace commands_e2e;

namespace {

using namespace samba_records;

// The four letters of the long entry line for attribute bits.
std::string letters(int bits) {
    return std::string{(bits & 0x20) ? '.' : 'A', (bits & 0x01) ? 'R' : '.',
                       (bits & 0x02) ? 'H' : '.', (bits & 0x04) ? 'S' : '.'};
}

// A port of 127.0.0.1 that nothing listens on just now.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Why the live tests cannot run here; empty when they can.
std::string missing_samba() {
    if (!have_program("smbclient") || ::access("/usr/sbin/smbd", X_OK) != 0)
        return "samba or smbclient is not installed: the live check with a Samba server is skipped";
    if (::geteuid() != 0) return "not root, and smbd runs only as root: the live check is skipped";
    return {};
}

// smbd in the foreground serving share as [drive], until the object goes.
class samba_server {
   public:
    explicit samba_server(const std::string& share) : port_(free_port()) {
        for (const char* sub : {"state", "lock", "cache", "private", "pid", "ncalrpc", "binddns"})
            work_.mkdir(sub);
        std::ifstream in(samba_file("smb.conf.in"));
        std::string conf(std::istreambuf_iterator<char>(in), {});
        conf = replace_all(conf, "@WORK@", work_.path());
        conf = replace_all(conf, "@PORT@", std::to_string(port_));
        conf = replace_all(conf, "@SHARE@", share);
        conf = replace_all(conf, "@USER@", "root");
        config_ = work_.write("smb.conf", conf);
        const std::string log = work_.path() + "/smbd.out";
        pid_ = ::fork();
        if (pid_ == 0) {
            // A group of its own: smbd signals its whole group when it ends.
            ::setpgid(0, 0);
            std::freopen(log.c_str(), "w", stdout);
            ::dup2(::fileno(stdout), 2);
            const std::string option = "--configfile=" + config_;
            ::execl("/usr/sbin/smbd", "smbd", "--foreground", "--no-process-group", option.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Up when it takes connections; a server that ends first has failed.
        for (int i = 0; i < 300 && pid_ > 0; ++i) {
            if (accepts_connections(port_)) return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
            ::usleep(100000);
        }
        problem_ = "smbd did not start: " + read_file(log);
    }
    ~samba_server() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::kill(-pid_, SIGKILL);  // what it started and left behind, if anything
    }
    samba_server(const samba_server&) = delete;
    samba_server& operator=(const samba_server&) = delete;

    const std::string& problem() const { return problem_; }
    command_result client(const std::string& command) const {
        return run_command({"smbclient", "-s", config_, "-N", "-p", std::to_string(port_),
                            "//127.0.0.1/drive", "-c", command});
    }
    // The attribute bits smbclient's allinfo reports ("attributes: RHSA (27)"); -1 when none.
    int attributes(const std::string& name) const {
        const command_result result = client("allinfo " + name);
        const std::size_t line = result.out.find("attributes:");
        const std::size_t open = result.out.find('(', line);
        if (line == std::string::npos || open == std::string::npos) return -1;
        return static_cast<int>(std::strtol(result.out.c_str() + open + 1, nullptr, 16)) & 0x37;
    }

   private:
    temp_dir work_;  // the server's own state, outside the share
    int port_;
    std::string config_;
    pid_t pid_ = -1;
    std::string problem_;
};

TEST(samba_live, attributes_set_by_clients_show_in_the_long_entry_line) {
    temp_dir dir;
    struct setmode_case {
        const char* name;  // 8 characters and .TXT
        const char* modes;
    };
    const setmode_case cases[] = {
        {"ALL     .TXT", "+rhsa"}, {"H       .TXT", "+h"},  {"HS      .TXT", "+hs"},
        {"R       .TXT", "+r"},    {"RS      .TXT", "+rs"}, {"S       .TXT", "+s"},
    };
    std::vector<std::string> names;
    for (const setmode_case& c : cases) {
        std::string name = replace_all(c.name, " ", "");
        dir.write(name, "abc");
        names.push_back(name);
    }
    if (const std::string why = missing_samba(); !why.empty()) GTEST_SKIP() << why;
    const samba_server server(dir.path());
    ASSERT_EQ(server.problem(), "");
    std::vector<int> bits;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const command_result set = server.client("setmode " + names[i] + " " + cases[i].modes);
        ASSERT_EQ(set.status, 0) << set.out << set.err;
        bits.push_back(server.attributes(names[i]));
        ASSERT_GE(bits.back(), 0) << names[i];
        // Samba leaves the permission alone: read-only lives in its record.
        EXPECT_TRUE(writable(dir.path() + "/" + names[i])) << names[i];
    }
    EXPECT_EQ(bits[0] & 0x07, 0x07) << "the bits asked for, as Samba reads them back";
    EXPECT_EQ(bits[4] & 0x07, 0x05);

    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    session.send("I");
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string base(cases[i].name, 8);
        ASSERT_TRUE(session.expect("\r\n   " + std::to_string(i + 1) + ". C:" + base))
            << session.transcript();
        ASSERT_TRUE(session.expect("         3 " + letters(bits[i]) + " ")) << session.transcript();
        session.send("\r");
    }
    quit(session);
}

TEST(samba_live, attributes_set_with_y_reach_clients_and_keep_the_record) {
    temp_dir dir;
    const std::string plain = dir.write("A.TXT", "a");
    const std::string samba = dir.write("B.TXT", "b");
    if (const std::string why = missing_samba(); !why.empty()) GTEST_SKIP() << why;
    const samba_server server(dir.path());
    ASSERT_EQ(server.problem(), "");
    ASSERT_EQ(server.client("setmode B.TXT +h").status, 0);
    const bytes record = stored_value(samba);
    ASSERT_EQ(record.size(), 24u) << "Samba's record with its creation time";
    const std::string created = server.client("allinfo B.TXT").out.substr(0, 200);

    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n"));
    // Tag both; each answer to Y is then given to both again through A (retag).
    session.send("TT");  // T steps on to the next entry
    struct y_case {
        const char* answer;
        int attributes;  // what Samba then reads
    };
    const y_case answers[] = {{"HS", 0x26}, {"R", 0x21}, {"A", 0x01}, {"None", 0x20}};
    bool first = true;
    for (const y_case& c : answers) {
        SCOPED_TRACE(c.answer);
        if (!first) {
            session.send("A");
            // Keys typed while a mass command runs would stop it.
            ASSERT_TRUE(session.expect("Retagging --> C: B")) << session.transcript();
            session.settle();
        }
        first = false;
        session.send("Y");
        ASSERT_TRUE(session.expect("Attributes to set (A,H,S,R or None)? "))
            << session.transcript();
        session.send(std::string(c.answer) + "\r");
        ASSERT_TRUE(session.expect("Setting --> C: B       .TXT")) << session.transcript();
        session.settle();
        EXPECT_EQ(server.attributes("A.TXT"), c.attributes);
        EXPECT_EQ(server.attributes("B.TXT"), c.attributes);
        EXPECT_EQ(writable(plain), (c.attributes & 0x01) == 0);
        EXPECT_EQ(writable(samba), (c.attributes & 0x01) == 0);
        // Only the attribute field of Samba's record changes.
        bytes expected = record;
        expected[12] = static_cast<std::uint8_t>(c.attributes);
        EXPECT_EQ(stored_value(samba), expected);
    }
    quit(session);
    const std::string after = server.client("allinfo B.TXT").out;
    EXPECT_EQ(after.substr(0, after.find("access_time")),
              created.substr(0, created.find("access_time")))
        << "the creation time Samba reports";
}

// ---- Everywhere: Samba's records committed beside the configuration ----------

TEST(samba_records_in_commands, delete_and_copy_clear_read_only_kept_in_the_record) {
    temp_dir dir;
    const std::string gone = dir.write("GONE.TXT", "old");
    const std::string kept = dir.write("KEPT.TXT", "old");
    dir.write("NEW.TXT", "new");
    const bytes read_only = fixture("v5_r");
    if (!store_value(gone, read_only) || !store_value(kept, read_only))
        GTEST_SKIP() << "no user attributes on this file system";
    pty_session session(session_in(dir));
    ASSERT_TRUE(session.expect("K free.\r\n\r\n   1. C:GONE")) << session.transcript();
    // Read-only from the record alone: D asks, clears it and deletes.
    session.send("D");
    ASSERT_TRUE(session.expect("Delete file? ")) << session.transcript();
    session.send("Y");
    ASSERT_TRUE(session.expect("R/O. Delete? ")) << session.transcript();
    session.send("Y");
    ASSERT_TRUE(session.expect("\r\n   1. C:KEPT")) << session.transcript();
    EXPECT_FALSE(exists(gone));
    // A copy over it replaces the data and keeps its attributes and record.
    session.send("\r");
    ASSERT_TRUE(session.expect("\r\n   2. C:NEW")) << session.transcript();
    session.send("C");
    ASSERT_TRUE(session.expect("Copy to (filespec)? "));
    session.send("KEPT.TXT\r");
    ASSERT_TRUE(session.expect("\r\n   2. C:NEW")) << session.transcript();
    EXPECT_EQ(read_file(kept), "new");
    bytes expected = read_only;
    expected[12] = 0x21;  // read-only, and archive as every copy gets
    EXPECT_EQ(stored_value(kept), expected) << "the creation time stays";
    EXPECT_FALSE(writable(kept));
    quit(session);
}

}  // namespace
