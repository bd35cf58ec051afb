// Q, S and U end to end, and V on squeezed files: round trips with names and
// dates, the files passed on unchanged, the output names, hostile stored
// names, outputs that would overwrite their own input, checksum failures and
// full disks.
#include "squeeze/squeeze.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "sq_stream_builder.h"
#include "support/e2e_support.h"

namespace {

using e2e::names_in;
using e2e::q_all;

// The file table takes 32,784 bytes of the pool, so the copy buffer gets 4,096
// and its half, the coding pass's input, 2,048.
constexpr std::size_t BUFFER = 4096;
// The sum is 36,880, written as plain digits because AMBL_MEMORY then takes it as bytes. The round
// trip test asks with ? whether 4K is really left for the buffer; if the table's share changed,
// the sizes chosen around BUFFER would no longer meet the edges they are meant for.
const std::string SMALL_POOL = std::to_string(32784 + BUFFER);

// A file that cannot be examined gives 0, which fails both the comparison with old_time() and the
// check for a file written just now.
std::time_t mtime_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// The seconds are even because a DOS time counts them in pairs; an odd second could not come back
// from the date trailer.
std::time_t old_time() {
    return e2e::utc_time(1991, 1, 14, 10, 20, 30);
}

// Built from the range, not from a C string, so zero bytes inside squeezed data are kept.
std::string as_text(const sq_build::bytes& b) {
    return std::string(b.begin(), b.end());
}

// The lines end in CR LF and carry their number, so a test can tell which part of the text came
// through. A line is 30 bytes long for numbers below 10 and grows by one with each further digit:
// 100 lines are 3,090 bytes.
std::string text_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "Line " + std::to_string(i) + " of a squeezable text.\r\n";
    return text;
}

// The generator's sequence is fixed by the C++ standard, so one seed gives the same bytes on every
// run. Byte values spread this evenly leave the coder nothing to gain, which makes these the files
// that will not shrink.
std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, 0);
    for (auto& c : s) c = static_cast<char>(random());
    return s;
}

// The tag mark of the last line the transcript shows for an entry ("C:NAME    .EXT").
char tag_mark(const std::string& transcript, const std::string& entry) {
    // An entry is drawn again as the session moves about, so the search runs from the end to get
    // its latest state. The mark is the character after the next " :"; the colon of "C:" has no
    // space before it and is not mistaken for it. A question mark means that the entry or its
    // prompt was not found, and matches none of the marks the tests expect.
    const std::size_t at = transcript.rfind(". " + entry);
    if (at == std::string::npos) return '?';
    const std::size_t colon = transcript.find(" :", at);
    return colon == std::string::npos ? '?' : transcript[colon + 2];
}

// GoogleTest builds the fixture anew for each test, so the three directories start empty. They
// serve as drives C:, D: and E:, which lets a test work through DOS names in the session and then
// check the host's files directly.
class squeeze_session : public ::testing::Test {
   protected:
    temp_dir c;
    temp_dir d;
    temp_dir e;

    // The small pool is the default so that files of a few kilobytes already need several reads
    // and cross the buffer's edges. The options are returned by value, and a test may add
    // arguments or limits for one session without touching the next.
    pty_options options(bool small_buffer = true) {
        pty_options o = e2e::session_in(c);
        e2e::add_drive(o, 'D', d.path());
        e2e::add_drive(o, 'E', e.path());
        if (small_buffer) o.env["AMBL_MEMORY"] = SMALL_POOL;
        return o;
    }
    // Waiting for the exit matters as much as the X: files and transcript are checked afterwards,
    // when the program can no longer change them.
    static void quit(pty_session& s) {
        s.send("X");
        EXPECT_EQ(s.wait_exit(), 0);
    }
};

// The files go from C: to D: with S and from D: to E: with U. Both stages are checked, so a fault
// in squeezing cannot be hidden by a matching fault in unsqueezing.
TEST_F(squeeze_session, squeeze_then_unsqueeze_restores_bytes_names_and_dates) {
    std::string all_values(256, 0);
    std::iota(all_values.begin(), all_values.end(), 0);
    std::string all_runs;  // every byte value, in runs long enough to shrink
    for (int v = 0; v < 256; ++v)
        all_runs += std::string(static_cast<std::size_t>(20 + v % 7), static_cast<char>(v));
    // The lengths go 0, 13, 26 and so on up to 299 at i = 23, then start again at 12. Those above
    // 255 are too long for a single one-byte repeat count. Every fourth run consists of 90h, the
    // byte that marks a repeat in the coded form and so needs care when it is data.
    std::string runs;
    for (int i = 0; i < 40; ++i)
        runs += std::string(static_cast<std::size_t>(i * 13 % 300),
                            i % 4 == 0 ? '\x90' : static_cast<char>(i));
    struct original {
        const char* name;
        std::string bytes;
        const char* squeezed;  // its name on D:, or nullptr when it is passed on unchanged
    };
    // A squeezed name has Q as the second letter of its extension: TXT gives TQT, C gives CQ, and
    // no extension gives QQQ. HALF.DOC is 20 + 2,027 = 2,047 bytes, one short of the coding pass's
    // input, and EXACT.DOC is 2,048, just filling it. MAGIC.TXT begins with 76h FFh, the mark of a
    // squeezed file, so S passes it on as already squeezed.
    const original files[] = {
        {"TEXT.TXT", text_lines(400), "TEXT.TQT"},  // several fills in both passes
        {"HALF.DOC", text_lines(1).substr(0, 20) + std::string(BUFFER / 2 - 21, 'h'), "HALF.DQC"},
        {"EXACT.DOC", std::string(BUFFER / 2, 'x') + "", "EXACT.DQC"},
        {"ALL.BIN", all_values + all_runs, "ALL.BQN"},
        {"RUNS.DAT", runs, "RUNS.DQT"},
        {"PROG.C", text_lines(30), "PROG.CQ"},
        {"MAKEFILE", text_lines(30), "MAKEFILE.QQQ"},
        {"EMPTY.TXT", "", nullptr},
        {"NOISE.BIN", noise(3000, 1), nullptr},
        {"MAGIC.TXT", "\x76\xFFnot really squeezed", nullptr},
    };
    // A date long past cannot be confused with the time of the run, so finding it on E: shows that
    // it was carried along.
    for (const auto& f : files) e2e::set_time(c.write(f.name, f.bytes), old_time());

    {
        pty_session s(options());
        ASSERT_TRUE(s.expect("C:ALL     .BIN"));
        s.send("?");
        ASSERT_TRUE(s.expect("  4K used for memory buffer."));
        q_all(s, 'S', "D:", "C:ALL     .BIN");
        quit(s);
        // The errors looked for elsewhere in these tests begin with a bell, so a transcript
        // without one means that no file failed.
        EXPECT_EQ(s.transcript().find('\a'), std::string::npos) << s.transcript();
        EXPECT_NE(s.transcript().find("SQ/USQ  --> C:TEXT    .TXT to D: Scanning..."),
                  std::string::npos);
        EXPECT_NE(s.transcript().find("(TEXT.TQT)     "), std::string::npos);
    }
    std::vector<std::string> on_d;
    for (const auto& f : files) on_d.push_back(f.squeezed != nullptr ? f.squeezed : f.name);
    // The whole list is compared, so a missing file and an extra one both fail. It needs sorting
    // because the table above is not in name order.
    std::sort(on_d.begin(), on_d.end());
    EXPECT_EQ(names_in(d.path()), on_d);
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        // The contents are compared inside EXPECT_TRUE, so a failure does not print kilobytes of
        // binary data.
        EXPECT_TRUE(read_file(c.path() + "/" + f.name) == f.bytes) << "the source changed";
        if (f.squeezed == nullptr) {
            EXPECT_TRUE(read_file(d.path() + "/" + f.name) == f.bytes);
            continue;
        }
        const std::string squeezed = read_file(d.path() + "/" + f.squeezed);
        EXPECT_LT(squeezed.size(), f.bytes.size());
        // The codec's bytes (which arc and nomarch read), then the 8-byte date trailer.
        const sq_build::bytes plain(f.bytes.begin(), f.bytes.end());
        const std::string coded = as_text(sq_squeeze_bytes(plain, f.name));
        // Asserted first, because the comparison of the leading bytes means little when the
        // lengths disagree.
        ASSERT_EQ(squeezed.size(), coded.size() + 8);
        EXPECT_TRUE(squeezed.substr(0, coded.size()) == coded);
    }

    // From D: back into E: as the files they were.
    {
        pty_options o = options();
        o.args = {"D:"};
        pty_session s(o);
        ASSERT_TRUE(s.expect("D:ALL     .BQN"));
        q_all(s, 'U', "E:\\", "D:ALL     .BQN");
        quit(s);
        EXPECT_EQ(s.transcript().find('\a'), std::string::npos) << s.transcript();
        EXPECT_NE(s.transcript().find("SQ/USQ  --> D:TEXT    .TQT to E:\\(TEXT.TXT)"),
                  std::string::npos);
    }
    std::vector<std::string> on_e;
    for (const auto& f : files) on_e.push_back(f.name);
    std::sort(on_e.begin(), on_e.end());
    EXPECT_EQ(names_in(e.path()), on_e);
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = e.path() + "/" + f.name;
        EXPECT_TRUE(read_file(path) == f.bytes) << "the restored file differs";
        // For the squeezed files this date comes out of the trailer; the files passed on must have
        // kept theirs through two plain copies.
        EXPECT_EQ(mtime_of(path), old_time());
    }
}

TEST_F(squeeze_session, the_reduction_line) {
    const std::string text = text_lines(100);
    // The 24 bytes of header are 2 for the mark, 2 for the checksum, 6 for "A.TXT" with its NUL, 2
    // for the node count and 12 for three nodes of 4 bytes. Four symbols at 2 bits each fill the
    // one byte of codes.
    c.write("A.TXT", std::string(99, 'a'));  // 99 bytes: a, 90h, 99 and the end, in one byte
    c.write("B.TXT", text);
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:A       .TXT"));
    q_all(s, 'S', "D:", "C:A       .TXT");
    quit(s);
    // 99 bytes become 33 (24 of header, 1 of codes, 8 of trailer): a 99-byte
    // file has no hundredth to divide by, and shows the exact percentage.
    EXPECT_EQ(read_file(d.path() + "/A.TQT").size(), 33u);
    EXPECT_NE(s.transcript().find("(A.TQT)         66% reduction"), std::string::npos)
        << s.transcript();
    const long size = static_cast<long>(text.size());
    const long length = static_cast<long>(read_file(d.path() + "/B.TQT").size());
    // The divisor is cut to a whole number before it is used, so the figure can lie above the true
    // percentage. B.TXT has 3,090 bytes and the divisor is 30: a saving of 1,500 bytes would show
    // as 50%, where the exact value is 48.5.
    const std::string line =
        "(B.TQT)         " + std::to_string((size - length) / (size / 100)) + "% reduction";
    EXPECT_NE(s.transcript().find(line), std::string::npos) << s.transcript();
}

// Here the output lands in the directory being listed, so the program's table has to take in new
// entries while a mass command is working through it.
TEST_F(squeeze_session, in_the_browsed_directory) {
    const std::string text = text_lines(50);
    c.write("NOTES.TXT", text);
    const std::string noisy = noise(2000, 2);
    c.write("NOISE.BIN", noisy);
    {
        pty_session s(options());
        ASSERT_TRUE(s.expect("C:NOISE   .BIN"));
        q_all(s, 'S', ".", "C:NOISE   .BIN");
        // The file that would not shrink is untagged; the other is done, and
        // its squeezed form joins the table in order.
        s.send(" ");
        ASSERT_TRUE(s.expect("   2. C:NOTES   .TQT")) << s.transcript();
        s.send(" ");
        ASSERT_TRUE(s.expect("   3. C:NOTES   .TXT")) << s.transcript();
        quit(s);
        EXPECT_EQ(tag_mark(s.transcript(), "C:NOISE   .BIN"), ' ');
        EXPECT_EQ(tag_mark(s.transcript(), "C:NOTES   .TQT"), ' ');
        // The number sign is left on an input the command has finished. A blank stands both for a
        // file it untagged and for an output, which joins the table untagged.
        EXPECT_EQ(tag_mark(s.transcript(), "C:NOTES   .TXT"), '#');
    }
    EXPECT_EQ(names_in(c.path()),
              (std::vector<std::string>{"NOISE.BIN", "NOTES.TQT", "NOTES.TXT"}));
    EXPECT_TRUE(read_file(c.path() + "/NOTES.TXT") == text);
    EXPECT_TRUE(read_file(c.path() + "/NOISE.BIN") == noisy);
    // Unsqueezing in place: the plain file is only untagged, the squeezed one
    // restores NOTES.TXT over the file of that name.
    std::filesystem::remove(c.path() + "/NOTES.TXT");
    {
        pty_session s(options());
        ASSERT_TRUE(s.expect("C:NOISE   .BIN"));
        q_all(s, 'U', ".", "C:NOISE   .BIN");
        s.send(" ");
        ASSERT_TRUE(s.expect("   2. C:NOTES   .TQT"));
        s.send(" ");
        // NOTES.TXT was deleted before this session began, so this entry exists only because U
        // made the file and added it to the table.
        ASSERT_TRUE(s.expect("   3. C:NOTES   .TXT")) << s.transcript();
        quit(s);
        EXPECT_EQ(s.transcript().find('\a'), std::string::npos);
        EXPECT_EQ(tag_mark(s.transcript(), "C:NOISE   .BIN"), ' ');
        EXPECT_EQ(tag_mark(s.transcript(), "C:NOTES   .TQT"), '#');
        EXPECT_EQ(tag_mark(s.transcript(), "C:NOTES   .TXT"), ' ');
    }
    EXPECT_TRUE(read_file(c.path() + "/NOTES.TXT") == text);
}

// Creating the output would empty the input before it had been read. The refusal must therefore
// come first, leaving the old bytes in place and no other file beside them.
TEST_F(squeeze_session, outputs_that_would_overwrite_their_own_input_are_refused) {
    struct self_case {
        const char* name;
        std::string bytes;
        char answer;
        const char* reported;
    };
    const std::string text = text_lines(40);
    const self_case cases[] = {
        // NAME.TQT squeezes to NAME.TQT.
        {"PLAIN.TQT", text, 'S', ".\\PLAIN.TQT"},
        // A squeezed file that names itself.
        {"SELF.TXT", as_text(sq_build::file({'h', 'i', sq_build::END}, "SELF.TXT", 'h' + 'i')), 'U',
         ".\\SELF.TXT"},
    };
    for (const auto& sc : cases) {
        SCOPED_TRACE(sc.name);
        // Each case has a directory of its own, so the listing at the end can be compared with a
        // single name.
        temp_dir dir;
        dir.write(sc.name, sc.bytes);
        pty_options o = e2e::session_in(dir);
        pty_session s(o);
        ASSERT_TRUE(s.expect("   1. C:"));
        q_all(s, sc.answer, ".", "C:");
        quit(s);
        EXPECT_NE(s.transcript().find(std::string("\a\r\nCan't create file \"") + sc.reported +
                                      "\".\r\n"),
                  std::string::npos)
            << s.transcript();
        EXPECT_TRUE(read_file(dir.path() + "/" + sc.name) == sc.bytes) << "the input changed";
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{sc.name});
    }
}

// The name to restore is whatever the squeezed file holds. Only the part after the last separator
// or drive colon may name the output, so "../../UP.TXT" becomes UP.TXT on D:. When that part is
// empty, a dot name or has wildcards, the file is refused and nothing is written.
TEST_F(squeeze_session, stored_names_are_outside_input) {
    struct name_case {
        const char* what;
        std::string stored;
        const char* shown;     // as "(%s)" shows it
        const char* written;   // the file made on D:, or nullptr for message 5
        const char* reported;  // the name message 5 shows
    };
    // In the last case each of the two control bytes is shown as a single ^, and the bracket after
    // the first is ordinary text. The literal is split after \x9b because the digit 1 would
    // otherwise be read as part of the hexadecimal escape.
    const name_case cases[] = {
        {"a drive and directory part", "C:\\S\\REAL.TX", "(C:\\S\\REAL.TX)", "REAL.TX", nullptr},
        {"a slash path", "../../UP.TXT", "(../../UP.TXT)", "UP.TXT", nullptr},
        {"dot dot", "..", "(..)", nullptr, "D:\\.."},
        {"dot", "C:.", "(C:.)", nullptr, "D:\\."},
        {"empty", "", "()", nullptr, "D:\\"},
        {"ends in a separator", "SUB\\", "(SUB\\)", nullptr, "D:\\"},
        {"wildcards", "*.?", "(*.?)", nullptr, "D:\\*.?"},
        {"escape sequences",
         "\x1b[2J\x9b"
         "1m",
         "(^[2J^1m)", nullptr, "D:\\^[2J^1m"},
    };
    for (const auto& nc : cases) {
        SCOPED_TRACE(nc.what);
        temp_dir src;
        temp_dir dst;
        src.write("IN.SQ",
                  as_text(sq_build::file({'o', 'k', sq_build::END}, nc.stored, 'o' + 'k')));
        pty_options o = e2e::session_in(src);
        e2e::add_drive(o, 'D', dst.path());
        pty_session s(o);
        ASSERT_TRUE(s.expect("   1. C:IN      .SQ"));
        q_all(s, 'U', "D:\\", "C:IN      .SQ");
        quit(s);
        const std::string& all = s.transcript();
        EXPECT_NE(all.find(std::string("D:\\") + nc.shown), std::string::npos) << all;
        EXPECT_EQ(all.find('\x1b' + std::string("[2J")), std::string::npos);
        // On terminals with 8-bit controls, 9Bh alone means the same as ESC and a bracket, so it
        // must not get through either.
        EXPECT_EQ(all.find('\x9b'), std::string::npos);
        if (nc.written != nullptr) {
            EXPECT_EQ(names_in(dst.path()), std::vector<std::string>{nc.written});
            EXPECT_EQ(read_file(dst.path() + "/" + nc.written), "ok");
        } else {
            EXPECT_NE(all.find(std::string("\a\r\nCan't create file \"") + nc.reported + "\".\r\n"),
                      std::string::npos)
                << all;
            EXPECT_TRUE(names_in(dst.path()).empty());
        }
    }
}

TEST_F(squeeze_session, a_stored_name_of_13_characters_misreads_the_header_as_not_squeezed) {
    // The name is cut at 13 and its NUL is read as part of the node count
    // (256 nodes), which the input is too short for: copied as it is.
    const std::string data =
        as_text(sq_build::file({'o', 'k', sq_build::END}, "THIRTEEN1.TXT", 'o' + 'k'));
    c.write("LONG.SQ", data);
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:LONG    .SQ"));
    q_all(s, 'U', "D:", "C:LONG    .SQ");
    // V reads the same header and has to reach the same verdict: it shows the file as it stands,
    // without the line for the original name.
    s.send("V");
    ASSERT_TRUE(s.expect("Press ^S to pause"));
    ASSERT_TRUE(s.expect("   1. C:LONG    .SQ"));
    quit(s);
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"LONG.SQ"});
    EXPECT_TRUE(read_file(d.path() + "/LONG.SQ") == data);
    EXPECT_EQ(s.transcript().find("(THIRTEEN1.TXT"), std::string::npos) << s.transcript();
    EXPECT_EQ(s.transcript().find("Original filename"), std::string::npos);
}

TEST_F(squeeze_session, unsqueeze_checks_the_sum_and_reads_the_trailer) {
    // The packed DOS form of old_time(): the year counted from 1980 above 4 bits of month and 5 of
    // day, here 11, 1 and 14, which gives 162Eh. The time holds 10, 20 and 15 pairs of seconds,
    // which gives 528Fh.
    const unsigned date = ((1991 - 1980) << 9) | (1 << 5) | 14;
    const unsigned time = (10 << 11) | (20 << 5) | (30 / 2);
    struct trailer_case {
        const char* name;
        const char* out;  // the name it stores
        std::vector<int> symbols;
        bool trailer;
        bool sum_right;
    };
    const trailer_case cases[] = {
        {"ODD.SQ", "ODD.OUT", {'a', 'b', sq_build::END}, true, true},
        {"EVEN.SQ",
         "EVEN.OUT",
         {'a', 'b', 'c', 'd', 'e', 'a', 'b', 'c', 'd', 'e', sq_build::END},
         true,
         true},
        {"BARE.SQ", "BARE.OUT", {'a', 'b', sq_build::END}, false, true},
        {"WRONG.SQ", "WRONG.OUT", {'a', 'b', 'c', sq_build::END}, true, false},
    };
    for (const auto& tc : cases) {
        sq_build::bytes plain;
        for (int sym : tc.symbols)
            if (sym != sq_build::END) plain.push_back(static_cast<std::uint8_t>(sym));
        // The sum is taken over the plain bytes, not the codes. One too many is enough to make the
        // check fail while the data still decodes in full.
        const unsigned sum = sq_build::sum_of(plain) + (tc.sum_right ? 0 : 1);
        sq_build::bytes data = sq_build::file(tc.symbols, tc.out, sum);
        if (tc.trailer) sq_build::put_trailer(data, date, time);
        c.write(tc.name, as_text(data));
    }
    // Taken before the sessions start. The later check allows two seconds less, since a file
    // system may stamp files from a coarser clock.
    const std::time_t started = std::time(nullptr);
    // Concurrent PC DOS reads a byte of the output before it takes the date.
    for (const char* os : {"", "CPCDOS 4.1"}) {
        SCOPED_TRACE(os);
        // A new target for each system, so the outputs of the first round cannot satisfy the
        // checks of the second.
        temp_dir out;
        pty_options o = options();
        o.env["OS"] = os;
        e2e::add_drive(o, 'F', out.path());
        pty_session s(o);
        ASSERT_TRUE(s.expect("C:BARE    .SQ"));
        q_all(s, 'U', "F:", "C:BARE    .SQ");
        quit(s);
        // The checksum failure is reported, and its output stays.
        EXPECT_NE(s.transcript().find("(WRONG.OUT)\a CRC failed\r\n"), std::string::npos)
            << s.transcript();
        // The search goes on just past the first hit: the failure must be reported for WRONG.SQ
        // and for no other file.
        EXPECT_EQ(s.transcript().find("CRC failed", s.transcript().find("CRC failed") + 1),
                  std::string::npos);
        for (const auto& tc : cases) {
            SCOPED_TRACE(tc.name);
            const std::string path = out.path() + "/" + tc.out;
            std::string plain;
            for (int sym : tc.symbols)
                if (sym != sq_build::END) plain.push_back(static_cast<char>(sym));
            EXPECT_EQ(read_file(path), plain);
            // A trailer's date is used only when the checksum was right. WRONG.SQ has a trailer
            // too, but its output keeps the time of writing, as does that of BARE.SQ, which has
            // none.
            if (tc.trailer && tc.sum_right) {
                EXPECT_EQ(mtime_of(path), old_time());
            } else {
                EXPECT_GE(mtime_of(path), started - 2);  // written now
            }
        }
    }
}

// A cap on the size of a file plays the part of the full disk. It strikes at three points: among
// the codes while squeezing, inside the date trailer, and while writing the unsqueezed text. Each
// time the unfinished output must be gone from D:.
TEST_F(squeeze_session, a_full_disk_leaves_no_partial_output) {
    const std::string text = text_lines(2000);  // about 70 KB, squeezed to about half
    c.write("BIG.TXT", text);
    {
        pty_options o = options();
        o.file_size_limit = 6000;
        pty_session s(o);
        ASSERT_TRUE(s.expect("C:BIG     .TXT"));
        q_all(s, 'S', "D:", "C:BIG     .TXT");
        quit(s);
        EXPECT_NE(s.transcript().find("\a\r\nInsufficient space left on D: ("), std::string::npos)
            << s.transcript();
        EXPECT_TRUE(names_in(d.path()).empty());
    }
    // A squeezed file made with room enough, then unsqueezed onto a full disk.
    {
        pty_session s(options());
        ASSERT_TRUE(s.expect("C:BIG     .TXT"));
        q_all(s, 'S', "E:", "C:BIG     .TXT");
        quit(s);
    }
    ASSERT_EQ(names_in(e.path()), std::vector<std::string>{"BIG.TQT"});
    // Room for the codes but not for the whole date trailer after them.
    {
        pty_options o = options();
        // The finished file ends in 8 bytes of trailer, so this limit lets in all the codes and
        // only half the trailer. A failure in those last bytes has to be noticed just like one in
        // the middle.
        o.file_size_limit = static_cast<long>(read_file(e.path() + "/BIG.TQT").size()) - 4;
        pty_session s(o);
        ASSERT_TRUE(s.expect("C:BIG     .TXT"));
        q_all(s, 'S', "D:", "C:BIG     .TXT");
        quit(s);
        EXPECT_NE(s.transcript().find("\a\r\nInsufficient space left on D: ("), std::string::npos)
            << s.transcript();
        EXPECT_TRUE(names_in(d.path()).empty());
    }
    {
        pty_options o = options();
        o.args = {"E:"};
        // BIG.TQT is already complete on E:, so the limit can only meet the output. The plain text
        // is 64,890 bytes and runs into it after most of the file has been written.
        o.file_size_limit = 50000;
        pty_session s(o);
        ASSERT_TRUE(s.expect("E:BIG     .TQT"));
        q_all(s, 'U', "D:", "E:BIG     .TQT");
        quit(s);
        EXPECT_NE(s.transcript().find("(BIG.TXT)\a\r\nInsufficient space left on D: ("),
                  std::string::npos)
            << s.transcript();
        EXPECT_TRUE(names_in(d.path()).empty());
    }
    EXPECT_TRUE(read_file(c.path() + "/BIG.TXT") == text);
}

TEST_F(squeeze_session, view_and_print_show_the_unsqueezed_text) {
    const std::string text = "First line\nsecond line\nthird line\n";
    sq_build::bytes plain(text.begin(), text.end());
    c.write("DOC.TQT", as_text(sq_build::file(
                           [&] {
                               // The symbols are ints, which leaves room for an end mark beside
                               // the byte values. The text is plain ASCII, so no character turns
                               // negative on the way.
                               std::vector<int> symbols(text.begin(), text.end());
                               symbols.push_back(sq_build::END);
                               return symbols;
                           }(),
                           "DOC\x1b.TXT", sq_build::sum_of(plain))));
    temp_dir spool;
    pty_options o = options();
    o.env["AMBL_PRINTER"] = spool.path() + "/printer.out";
    pty_session s(o);
    ASSERT_TRUE(s.expect("C:DOC     .TQT"));
    s.send("V");
    ASSERT_TRUE(s.expect("Original filename (DOC^.TXT)\r\nPress ^S to pause"));
    // The text has bare line feeds, and they arrive on the terminal as CR LF.
    ASSERT_TRUE(s.expect("First line\r\nsecond line\r\nthird line\r\n"));
    ASSERT_TRUE(s.expect("   1. C:DOC     .TQT"));
    s.send("P");
    ASSERT_TRUE(s.expect("   1. C:DOC     .TQT"));
    quit(s);
    // The printer file gets the unsqueezed text byte for byte, with its bare line feeds. The next
    // check shows that the line with the original name came from V alone and that P did not repeat
    // it.
    EXPECT_EQ(read_file(spool.path() + "/printer.out"), text);
    EXPECT_EQ(
        s.transcript().find("Original filename", s.transcript().find("Original filename") + 1),
        std::string::npos);
}

TEST_F(squeeze_session, a_squeezed_file_cut_short_shows_what_can_be_decoded) {
    const std::string text = text_lines(40);  // less than a page once cut
    const sq_build::bytes plain(text.begin(), text.end());
    const sq_build::bytes squeezed = sq_squeeze_bytes(plain, "CUT.TXT");
    // The first half must still hold the whole header, because the name and the decoding tree are
    // read from it. The codes then break off without an end mark, and V has to stop there and
    // return to the list.
    c.write("CUT.TQT",
            as_text(sq_build::bytes(squeezed.begin(),
                                    squeezed.begin() + static_cast<long>(squeezed.size() / 2))));
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:CUT     .TQT"));
    s.send("V");
    ASSERT_TRUE(s.expect("Original filename (CUT.TXT)\r\nPress ^S to pause"));
    // The carriage return is the text's own; the line feed after it adds a second one on the
    // terminal.
    ASSERT_TRUE(s.expect("Line 9 of a squeezable text.\r\r\n")) << s.transcript();
    ASSERT_TRUE(s.expect("   1. C:CUT     .TQT"));
    quit(s);
    EXPECT_EQ(s.transcript().find('\a'), std::string::npos);
    // The last line of the text must be missing, or the cut would not have tested anything.
    EXPECT_EQ(s.transcript().find("Line 39 of"), std::string::npos);
}

}  // namespace
