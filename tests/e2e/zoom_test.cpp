// Z end to end: directories entered, ARC archives listed and browsed, members
// copied out with C and M and shown with V, each checked against its CRC, and
// the directory brought back as it was (or reloaded when a member was
// written into it).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "arc_encoder.h"
#include "fixtures/arc/fixture_data.h"
#include "support/e2e_support.h"

namespace {

using e2e::names_in;

using arc_encoder::bytes;

// Ends in a slash, so fixture() can append the bare archive name. The path starts at the source
// directory, so the tests don't depend on the directory they are run from.
const std::string FIXTURES = std::string(AMBL_SOURCE_DIR) + "/tests/fixtures/arc/";

// Copies by iterator range, so zero bytes inside a member survive and the result can be compared
// with what read_file returns.
std::string as_text(const bytes& b) {
    return std::string(b.begin(), b.end());
}

std::string fixture(const std::string& name) {
    return read_file(FIXTURES + name);
}

// The session must be waiting for a command here, not at a question or a page stop, or the X would
// be taken as the answer to that instead.
void quit(pty_session& s) {
    s.send("X");
    EXPECT_EQ(s.wait_exit(), 0);
}

// The zoomed entry line of member number (from 1) named as the FCB shows it.
std::string member_line(const std::string& archive, int number, const std::string& name8_ext) {
    char prefix[32];
    // The number is padded to four columns, so member 1 of ARC_A.ARC gives "ARC_A.ARC:   1. C:"
    // and member 128 of A130.ARC gives "A130.ARC: 128. C:". An 8.3 archive name needs at most 12 +
    // 1 + 4 + 4 characters and the terminating zero, 22 of the 32 bytes.
    std::snprintf(prefix, sizeof prefix, "%s:%4d. C:", archive.c_str(), number);
    return prefix + name8_ext;
}

// Z on the entry shown, then the listing up to the first member line.
void zoom(pty_session& s, const std::string& archive, const std::string& first_member) {
    s.send("Z");
    // A failed ASSERT leaves only this helper. The calling test runs on and fails again at its
    // next expectation.
    ASSERT_TRUE(s.expect(member_line(archive, 1, first_member))) << s.transcript();
}

// Adds nothing to two_drives; it gives these tests a suite name of their own.
class zoom_session : public e2e::two_drives {};

TEST_F(zoom_session, lists_a_real_archive_exactly) {
    c.write("ARC_A.ARC", fixture("ARC_A.ARC"));
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:ARC_A   .ARC"));
    zoom(s, "ARC_A.ARC", "ALLBYTES.BIN");
    // The table is compared as one string, so column widths and order count too. SF is 100 minus
    // the packed share cut to a whole percent: 719 of 1024 bytes is 70.2%, cut to 70, giving 30%.
    // The total follows the same rule on the sums, not on the rows: 36591 of 85806 is 42.6%, cut
    // to 42, giving 58%. A length of zero shows 100%.
    const std::string listing = e2e::on_terminal(
        "Z\nDirectory for ARC_A.ARC\n"
        "Name            Length   Stowage    SF  Size now  Date       Time     CRC\n"
        "============  ========  ========  ====  ========  =========  ======  ====\n"
        "ALLBYTES.BIN      1024  Crunched   30%       719   5 Mar 87   2:07p  3840\n"
        "EMPTY.TXT            0     --     100%         0   5 Mar 87   2:07p  0000\n"
        "MARKS.BIN         1400  Crunched   83%       249   5 Mar 87   2:07p  6dd0\n"
        "NOISE.BIN         3000     --       0%      3000   5 Mar 87   2:07p  84a5\n"
        "RUN30.BIN           30   Packed    87%         4   5 Mar 87   2:07p  4c9d\n"
        "RUNS.BIN          2061  Crunched   98%        54   5 Mar 87   2:07p  7419\n"
        "TEXT.TXT         18290  Crunched   89%      2138   5 Mar 87   2:07p  55aa\n"
        "TINY.TXT             1     --       0%         1   5 Mar 87   2:07p  2200\n"
        "WORDS.TXT        60000  Crunched   50%     30426   5 Mar 87   2:07p  5658\n"
        "        ====  ========            ====  ========\n"
        "Total      9     85806             58%     36591  \n\n"
        "\nARC_A.ARC:   1. C:ALLBYTES.BIN      2K :");
    EXPECT_NE(s.transcript().find(listing), std::string::npos) << s.transcript();
    // The long form: the exact size, the method and the header's date.
    s.send("I");
    ASSERT_TRUE(s.expect("  Timestamps are On."));
    ASSERT_TRUE(
        s.expect(e2e::on_terminal("\nARC_A.ARC:   1. C:ALLBYTES.BIN      2K      1024 "
                                  "C=8   5 Mar 87   2:07p :")))
        << s.transcript();
    // Inside an archive the same key leaves it again and returns to the entry of the archive
    // itself.
    s.send("Z");
    ASSERT_TRUE(s.expect("C:ARC_A   .ARC"));
    quit(s);
}

// Every member of every fixture archive, copied out with M (all tagged) and,
// for one member each, with C, byte for byte; TEXT.TXT shown with V.
TEST_F(zoom_session, copies_and_shows_members_of_every_method) {
    // The order matters: the loop below moves on with a single space after each archive, so the
    // names must stand as the program lists them.
    const std::vector<std::string> archives = {"ARC_A.ARC",   "ARC_AQ.ARC",  "ARC_AS.ARC",
                                               "METHOD1.ARC", "METHOD4.ARC", "METHOD5.ARC",
                                               "METHOD6.ARC", "METHOD7.ARC"};
    for (const std::string& a : archives) c.write(a, fixture(a));
    // One directory for each archive, because member names recur: TEXT.TXT is in each of these
    // archives, and a shared target would mix up the copies.
    for (std::size_t i = 0; i < archives.size(); ++i) d.mkdir("M" + std::to_string(i));
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:ARC_A   .ARC"));
    for (std::size_t i = 0; i < archives.size(); ++i) {
        SCOPED_TRACE(archives[i]);
        s.send("Z");
        ASSERT_TRUE(s.expect(archives[i] + ":   1. C:")) << s.transcript();
        // M works on tagged members, so all of them are tagged first. The wait for member 1
        // afterwards makes sure that the tagging is over before the next key is sent.
        s.send("W");
        ASSERT_TRUE(s.expect("  Tag what? "));
        s.send("*.*\r");
        ASSERT_TRUE(s.expect(archives[i] + ":   1. C:"));
        s.send("M");
        ASSERT_TRUE(s.expect("  Copy to drive? "));
        s.send("D:\\M" + std::to_string(i) + "\r");
        ASSERT_TRUE(s.expect(archives[i] + ":   1. C:")) << s.transcript();
        // Member 1 once more through C, into the root of D.
        s.send("C");
        ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
        // The output is named after the archive's index, since the name of member 1 is not known
        // here. The check at the end therefore goes by content.
        s.send("D:\\" + std::to_string(i) + ".OUT\r");
        ASSERT_TRUE(s.expect(archives[i] + ":   1. C:")) << s.transcript();
        // Leaves the archive for its own directory entry; the space then steps to the next
        // archive, where the next round sends its Z.
        s.send("Z");
        ASSERT_TRUE(s.expect(". C:")) << s.transcript();
        s.send(" ");
    }
    quit(s);
    // The transcript covers the whole session, so this one check stands for every copy made above.
    EXPECT_EQ(s.transcript().find("CRC failed"), std::string::npos) << s.transcript();
    const auto files = arc_fixture::data_files();
    for (std::size_t i = 0; i < archives.size(); ++i) {
        const std::string dir = d.path() + "/M" + std::to_string(i);
        const std::vector<std::string> got = names_in(dir);
        // Without this check an archive that yielded no files would pass, as the loop over the
        // names would not run at all.
        EXPECT_FALSE(got.empty()) << archives[i];
        for (const std::string& name : got) {
            const auto f = std::find_if(files.begin(), files.end(),
                                        [&](const auto& x) { return x.name == name; });
            // This has to be an ASSERT, as the next check dereferences the iterator.
            ASSERT_NE(f, files.end()) << archives[i] << ": " << name;
            // Compared inside EXPECT_TRUE, so a mismatch doesn't print two whole binary files as
            // EXPECT_EQ would.
            EXPECT_TRUE(read_file(dir + "/" + name) == as_text(f->data))
                << archives[i] << ": " << name;
        }
        const std::string first = read_file(d.path() + "/" + std::to_string(i) + ".OUT");
        EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const auto& x) {
            return as_text(x.data) == first;
        })) << archives[i];
    }
}

TEST_F(zoom_session, shows_members_of_every_method) {
    const std::vector<std::string> archives = {"ARC_A.ARC",   "ARC_AQ.ARC",  "ARC_AS.ARC",
                                               "METHOD1.ARC", "METHOD4.ARC", "METHOD5.ARC",
                                               "METHOD6.ARC", "METHOD7.ARC"};
    for (const std::string& a : archives) c.write(a, fixture(a));
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:ARC_A   .ARC"));
    for (const std::string& a : archives) {
        SCOPED_TRACE(a);
        s.send("Z");
        ASSERT_TRUE(s.expect(a + ":   1. C:")) << s.transcript();
        // TEXT.TXT is looked up by name, so the test doesn't depend on its position in each
        // archive.
        s.send("F");
        ASSERT_TRUE(s.expect("? "));
        s.send("TEXT.TXT\r");
        ASSERT_TRUE(s.expect(". C:TEXT    .TXT")) << s.transcript();
        s.send("V");
        ASSERT_TRUE(s.expect(
            "Press ^S to pause, ^X to abort, L for line, any key to go to next screen\r\n"));
        // The lines of the member end in CR LF. The carriage return goes out as it is and the line
        // feed becomes CR LF on the terminal, which makes "\r\r\n".
        ASSERT_TRUE(s.expect("Line 0 of some text that repeats a little.\r\r\nLine 1 of"))
            << s.transcript();
        // Ends the view at its first page stop. The member list must be back before Z is sent, or
        // the key would only turn the page.
        s.send("\x1b");
        ASSERT_TRUE(s.expect(". C:TEXT    .TXT"));
        s.send("Z");
        ASSERT_TRUE(s.expect(". C:")) << s.transcript();
        s.send(" ");
    }
    quit(s);
}

// ---- Edge cases, with archives made by the test encoder ----

std::string archive_text(const std::vector<arc_encoder::member>& members, bool end_mark = true) {
    // Without the end mark the result stops right after the last member's data, so another archive
    // can be appended to it and the two read as one.
    return as_text(arc_encoder::archive(members, end_mark));
}

// Method 2 keeps the data unpacked, so the packed size equals the length of the text and offsets
// into the archive can be worked out by hand.
arc_encoder::member stored(const std::string& name, const std::string& text) {
    return arc_encoder::make_member(name, 2, bytes(text.begin(), text.end()));
}

// The listing of an archive without members, after its opening line.
std::string empty_listing() {
    // The 100% comes from the rule for a length of zero, as for an empty member.
    return e2e::on_terminal(
        "Name            Length   Stowage    SF  Size now  Date       Time     CRC\n"
        "============  ========  ========  ====  ========  =========  ======  ====\n"
        "        ====  ========            ====  ========\n"
        "Total      0         0            100%         0  \n\n");
}

TEST_F(zoom_session, z_enters_directories_and_leaves_other_files_alone) {
    c.write("PLAIN.TXT", "text\r\n");
    c.write("SUB/INNER.TXT", "inner");
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:PLAIN   .TXT"));
    s.send("Z");
    // Nothing happens: the same entry again.
    ASSERT_TRUE(s.expect("C:PLAIN   .TXT")) << s.transcript();
    s.send("F");
    ASSERT_TRUE(s.expect("  Find what? "));
    s.send("SUB\r");
    ASSERT_TRUE(s.expect("<SUB"));
    s.send("Z");
    ASSERT_TRUE(s.expect("Current directory is C:\\SUB")) << s.transcript();
    // Two entries stand before INNER.TXT in a subdirectory, the second of them "..". Two spaces
    // pass them, and a single B then goes back to "..".
    s.send("  ");
    ASSERT_TRUE(s.expect("C:INNER   .TXT")) << s.transcript();
    // ".." leads back up.
    s.send("B");
    ASSERT_TRUE(s.expect("<..  "));
    s.send("Z");
    // The line end belongs to the check: without it the text would also match the start of
    // "C:\SUB".
    ASSERT_TRUE(s.expect("Current directory is C:\\\r\n")) << s.transcript();
    quit(s);
}

TEST_F(zoom_session, a_text_file_named_arc_lists_no_member) {
    c.write("X.ARC", "Just some text, not an archive.\r\n");
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:X       .ARC"));
    // Sent directly and not through zoom(), which waits for a first member line that never comes
    // here. The program shows the empty table and stays on the directory entry.
    s.send("Z");
    ASSERT_TRUE(s.expect(e2e::on_terminal("\nDirectory for X.ARC\n\a\nFile is not an archive.\n") +
                         empty_listing() + "\r\n\r\n\r\n   1. C:X       .ARC"))
        << s.transcript();
    quit(s);
}

TEST_F(zoom_session, member_lists_end_at_128_at_a_missing_end_mark_and_at_an_unknown_method) {
    std::vector<arc_encoder::member> many;
    // Two members more than a list can hold. As the archive also has no end mark, it is the limit
    // of 128 that ends this list.
    for (int i = 1; i <= 130; ++i) many.push_back(stored("M" + std::to_string(i) + ".TXT", "m"));
    c.write("A130.ARC", archive_text(many, false));
    c.write("B2.ARC", archive_text({stored("ONE.TXT", "1"), stored("TWO.TXT", "22")}, false));
    std::string unknown = archive_text({stored("ONE.TXT", "1")}, false);
    unknown += archive_text({stored("TWO.TXT", "22")});
    // Finds the method byte of TWO.TXT from the end: 2 bytes of end mark, then a 29-byte header
    // with 2 bytes of data, then 1 to pass the header's marker byte. The archive has 30 + 31 + 2 =
    // 63 bytes, so this is 63 - 2 - 31 + 1 = 31, one past the start of the second header at 30.
    // The value 80h is the 128 in the message below.
    unknown[unknown.size() - 2 - (29 + 2) + 1] = static_cast<char>(0x80);
    c.write("C80.ARC", unknown);
    // Stored names are outside input: no escape sequence reaches the terminal.
    c.write("D.ARC", archive_text({stored("A\x1b[2J.B", "x")}));
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:A130    .ARC"));
    zoom(s, "A130.ARC", "M1      .TXT");
    EXPECT_NE(s.transcript().find("M128.TXT"), std::string::npos);
    EXPECT_EQ(s.transcript().find("M129.TXT"), std::string::npos);
    EXPECT_NE(s.transcript().find("\r\nTotal    128       128              0%       128  \r\n"),
              std::string::npos)
        << s.transcript();
    s.send("B");  // back past the first member: the last one, number 128
    ASSERT_TRUE(s.expect(member_line("A130.ARC", 128, "M128    .TXT")));
    s.send("Z");
    ASSERT_TRUE(s.expect("C:A130    .ARC"));

    // From here each space steps to the next archive; the first letters A to D keep the directory
    // in the order of these checks.
    s.send(" ");
    ASSERT_TRUE(s.expect("C:B2      .ARC"));
    zoom(s, "B2.ARC", "ONE     .TXT");
    EXPECT_NE(s.transcript().find("\r\nTotal      2         3              0%         3  \r\n"),
              std::string::npos)
        << s.transcript();
    s.send("Z");
    ASSERT_TRUE(s.expect("C:B2      .ARC"));

    s.send(" ");
    ASSERT_TRUE(s.expect("C:C80     .ARC"));
    zoom(s, "C80.ARC", "ONE     .TXT");
    // The message comes before the table, so the expected text runs on into the heading. The
    // member ahead of the unknown one is still listed and counted, as the total below shows.
    EXPECT_NE(s.transcript().find(e2e::on_terminal(
                  "\nDirectory for C80.ARC\n\a\nSorry, I don't know how to deal with this version "
                  "(128)\nName ")),
              std::string::npos)
        << s.transcript();
    EXPECT_NE(s.transcript().find("\r\nTotal      1         1"), std::string::npos);
    s.send("Z");
    ASSERT_TRUE(s.expect("C:C80     .ARC"));

    s.send(" ");
    ASSERT_TRUE(s.expect("C:D       .ARC"));
    // The row of the table is checked instead of the member line. The ESC of the stored name takes
    // one column there, as "^".
    s.send("Z");
    ASSERT_TRUE(s.expect("\r\nA^[2J.B              1     --       0%         1 "))
        << s.transcript();
    EXPECT_EQ(s.transcript().find("\x1b[2J"), std::string::npos);
    quit(s);
}

TEST_F(zoom_session, failed_checks_are_reported_after_the_member_is_written) {
    arc_encoder::member wrong = stored("WRONG.TXT", "the stored CRC is not this text's");
    // Flipping bits with a mask that isn't zero always changes the CRC, whatever its right value
    // is.
    wrong.crc ^= 0x1111;
    arc_encoder::member wide = arc_encoder::make_member("WIDE.TXT", 8, bytes{'w', 'i', 'd', 'e'});
    // The first packed byte of a method 8 member gives the largest code width used, and the
    // program accepts 12 at most.
    wide.packed[0] = 13;  // packed with 13 bits, which method 8 never takes
    c.write("BAD.ARC", archive_text({wrong, wide}));
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:BAD     .ARC"));
    zoom(s, "BAD.ARC", "WRONG   .TXT");
    s.send("C");
    ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
    // A drive without a name keeps the member's own name for the copy.
    s.send("D:\r");
    ASSERT_TRUE(s.expect("\a CRC failed\r\n")) << s.transcript();
    ASSERT_TRUE(s.expect(member_line("BAD.ARC", 1, "WRONG   .TXT")));
    // The space steps to the second member and C copies it; other tests send the same pair.
    s.send(" C");
    ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
    s.send("D:\r");
    // Both messages are expected: nothing is unpacked after the refused width, so the CRC of the
    // empty output can't match the stored one either.
    ASSERT_TRUE(s.expect(
        e2e::on_terminal("\a\nFile packed with 13 bits, I can only handle 12\n\a CRC failed\n")))
        << s.transcript();
    quit(s);
    // A failed check is only reported. The copy keeps what was unpacked: the whole text here, and
    // an empty file for WIDE.TXT.
    EXPECT_EQ(read_file(d.path() + "/WRONG.TXT"), "the stored CRC is not this text's");
    EXPECT_EQ(read_file(d.path() + "/WIDE.TXT"), "");
    EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"WIDE.TXT", "WRONG.TXT"}));
}

TEST_F(zoom_session, a_view_stopped_inside_a_run_leaves_the_next_member_whole) {
    // Longer than a page of the view, so the stop falls while the unpacker still has repeats of
    // the same byte to give out.
    const bytes runs(5000, 'r');
    const bytes text = arc_fixture::words(9000, 4);
    // Methods 6 and 7 both code runs on top of the crunching. Repeats left over from R6.TXT would
    // show up at the start of T7.TXT and break both its content and its CRC; U7.TXT then checks
    // that runs still unpack in full.
    c.write("RUNS.ARC", archive_text({arc_encoder::make_member("R6.TXT", 6, runs),
                                      arc_encoder::make_member("T7.TXT", 7, text),
                                      arc_encoder::make_member("U7.TXT", 7, runs)}));
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:RUNS    .ARC"));
    zoom(s, "RUNS.ARC", "R6      .TXT");
    s.send("V");
    ASSERT_TRUE(s.expect(std::string(80, 'r')));
    // Waiting for silence matters, as a key sent while the page is still going out would end the
    // view somewhere else.
    s.settle();  // the first page, ended in the middle of the run
    s.send("\x1b");
    ASSERT_TRUE(s.expect(member_line("RUNS.ARC", 1, "R6      .TXT")));
    s.send(" C");
    ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
    s.send("D:\r");
    ASSERT_TRUE(s.expect(member_line("RUNS.ARC", 2, "T7      .TXT")));
    s.send(" C");
    ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
    s.send("D:\r");
    ASSERT_TRUE(s.expect(member_line("RUNS.ARC", 3, "U7      .TXT")));
    quit(s);
    EXPECT_EQ(s.transcript().find("CRC failed"), std::string::npos);
    EXPECT_TRUE(read_file(d.path() + "/T7.TXT") == as_text(text));
    EXPECT_TRUE(read_file(d.path() + "/U7.TXT") == as_text(runs));
}

TEST_F(zoom_session, a_member_written_into_the_browsed_directory_reloads_it) {
    c.write("A.ARC", archive_text({stored("NEW.TXT", "new file")}));
    c.write("OLD.TXT", "old");
    // The session starts with a mask that hides OLD.TXT, so its appearance at the end shows that
    // the whole directory was read again and not just NEW.TXT added.
    pty_session s(options({"C:*.ARC"}));
    ASSERT_TRUE(s.expect("C:A       .ARC"));
    zoom(s, "A.ARC", "NEW     .TXT");
    s.send("C");
    ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
    // Copies into the current directory of C:, the one the archive is listed from.
    s.send("C:\r");
    ASSERT_TRUE(s.expect(member_line("A.ARC", 1, "NEW     .TXT")));
    s.send("Z");
    // The directory comes back with every entry: the mask is "*.*" now.
    ASSERT_TRUE(s.expect("C:A       .ARC"));
    s.send(" ");
    ASSERT_TRUE(s.expect("C:NEW     .TXT")) << s.transcript();
    s.send(" ");
    ASSERT_TRUE(s.expect("C:OLD     .TXT")) << s.transcript();
    quit(s);
    EXPECT_EQ(read_file(c.path() + "/NEW.TXT"), "new file");
}

TEST_F(zoom_session, tags_and_totals_come_back_after_the_zoom) {
    c.write("A.ARC", archive_text({stored("M.TXT", std::string(5000, 'm'))}));
    c.write("B.TXT", std::string(3000, 'b'));
    c.write("C.TXT", std::string(1000, 'c'));
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:A       .ARC"));
    s.send(" T");
    // The first figure counts in steps of 2K and the one in brackets in steps of 1K, both rounded
    // up: the 3000 bytes of B.TXT give 4K and 3K.
    ASSERT_TRUE(s.expect("  Tagged files =      4K (     3K)."));
    // Tagging moves on to the next entry, so the first B only returns to B.TXT and the second
    // reaches the archive.
    s.send("B");
    ASSERT_TRUE(s.expect("C:B       .TXT"));
    s.send("B");
    ASSERT_TRUE(s.expect("C:A       .ARC"));
    zoom(s, "A.ARC", "M       .TXT");
    s.send("T");
    // The member list keeps a total of its own: 5000 bytes give 6K and 5K, without the 4K tagged
    // in the directory.
    ASSERT_TRUE(s.expect("  Tagged files =      6K (     5K)."));
    s.send("Z");
    ASSERT_TRUE(s.expect("C:A       .ARC"));
    // Entered again, the members are untagged.
    s.send("Z");
    ASSERT_TRUE(s.expect(member_line("A.ARC", 1, "M       .TXT") + "      6K : "));
    s.send("Z");
    ASSERT_TRUE(s.expect("C:A       .ARC"));
    s.send("  ");
    ASSERT_TRUE(s.expect("C:C       .TXT"));
    s.send("T");
    // C.TXT adds 2K and 1K to the 4K and 3K of B.TXT. Had the zoom lost the directory's tags, only
    // C.TXT would count; had it kept the member's, the total would be larger.
    ASSERT_TRUE(s.expect("  Tagged files =      6K (     4K).")) << s.transcript();
    quit(s);
}

TEST_F(zoom_session, zooms_from_896_entries_but_not_from_897) {
    // With A.ARC this makes 896 files, the largest directory that can still be zoomed from.
    for (int i = 0; i < 895; ++i) c.write("F" + std::to_string(i) + ".TXT");
    c.write("A.ARC", archive_text({stored("M.TXT", "m")}));
    {
        // This session starts with one file and loads the full directory through L, while the
        // second one below reads its 897 files at the start. The limit is thus met by a list of
        // either origin.
        pty_session s(options({"C:A.ARC"}));
        ASSERT_TRUE(s.expect("C:A       .ARC"));
        s.send("L");
        ASSERT_TRUE(s.expect("  New drive/mask? "));
        s.send("*.*\r");
        ASSERT_TRUE(s.expect(" in 896 files."));
        ASSERT_TRUE(s.expect("C:A       .ARC"));
        zoom(s, "A.ARC", "M       .TXT");
        // X is sent from inside the archive, so leaving the program while zoomed is covered too.
        quit(s);
    }
    // One file more crosses the limit. Its name sorts last, so A.ARC stays the first entry shown.
    c.write("ZZ.TXT");
    pty_session s(options());
    ASSERT_TRUE(s.expect(" in 897 files."));
    ASSERT_TRUE(s.expect("C:A       .ARC"));
    s.send("Z");
    ASSERT_TRUE(s.expect("\a\r\nCan't zoom! Too many files in directory.\r\n"));
    ASSERT_TRUE(s.expect("C:A       .ARC"));
    quit(s);
}

TEST_F(zoom_session, a_full_disk_during_extraction_leaves_no_partial_file) {
    c.write("ARC_A.ARC", fixture("ARC_A.ARC"));
    pty_options o = options();
    o.env["AMBL_MEMORY"] = std::to_string(32784 + 4096);
    // WORDS.TXT unpacks to 60000 bytes, so writing it fails at the limit with part of the file
    // already on disk.
    o.file_size_limit = 10000;
    pty_session s(o);
    ASSERT_TRUE(s.expect("C:ARC_A   .ARC"));
    zoom(s, "ARC_A.ARC", "ALLBYTES.BIN");
    s.send("F");
    ASSERT_TRUE(s.expect("  Find what? "));
    s.send("WORDS.TXT\r");
    ASSERT_TRUE(s.expect(". C:WORDS   .TXT"));
    s.send("C");
    ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
    s.send("D:\r");
    ASSERT_TRUE(s.expect("\a\r\nInsufficient space left on D: (")) << s.transcript();
    ASSERT_TRUE(s.expect(". C:WORDS   .TXT"));
    quit(s);
    // The partial file is removed, unlike the one left behind when a copy is abandoned for lack of
    // memory.
    EXPECT_TRUE(names_in(d.path()).empty());
}

TEST_F(zoom_session, member_names_never_leave_the_destination) {
    // Names are shown and written with bit 7 cleared: AEh is ".", DCh "\\" and
    // 9Bh ESC then, which must neither climb out nor reach the terminal.
    c.write("PATHS.ARC",
            archive_text({stored("SAFE.TXT", "safe"), stored("\xae\xae\xdcUP.TXT", "hi"),
                          stored("\x9bZ.TXT", "esc"), stored("../EVIL.TXT", "up"),
                          stored("C:\\EVIL.TXT", "root")}));
    d.mkdir("SUB");
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:PATHS   .ARC"));
    s.send("Z");
    ASSERT_TRUE(s.expect(member_line("PATHS.ARC", 1, "")));
    s.send("W");
    ASSERT_TRUE(s.expect("  Tag what? "));
    s.send("*.*\r");
    ASSERT_TRUE(s.expect(member_line("PATHS.ARC", 1, "")));
    s.send("M");
    ASSERT_TRUE(s.expect("  Copy to drive? "));
    // The mass copy writes the first three members and ends at "../EVIL.TXT", so "C:\EVIL.TXT" is
    // never reached by it.
    s.send("D:\\SUB\r");
    ASSERT_TRUE(s.expect(member_line("PATHS.ARC", 1, ""))) << s.transcript();
    // One at a time: a refused name ends a mass copy.
    s.send("J");
    ASSERT_TRUE(s.expect("? "));
    s.send("3\r");
    ASSERT_TRUE(s.expect(member_line("PATHS.ARC", 3, ""))) << s.transcript();
    // The jump to member 3 lets the space lead to member 4 in the first round. A refused copy
    // stays on its member, so the next space leads to 5.
    for (int member : {4, 5}) {
        s.send(" C");
        ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
        s.send("D:\\SUB\r");
        ASSERT_TRUE(s.expect(member_line("PATHS.ARC", member, ""))) << s.transcript();
    }
    quit(s);
    EXPECT_EQ(s.transcript().find("\x1bZ"), std::string::npos) << s.transcript();
    // "../EVIL.TXT" taken literally would land here beside SUB, and "C:\EVIL.TXT" in the directory
    // checked on the next line.
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"SUB"});
    EXPECT_EQ(names_in(c.path()), std::vector<std::string>{"PATHS.ARC"});
    // Each character that can't stand in a name becomes "_" after bit 7 is cleared: the two dots
    // and the backslash before UP.TXT give "___", the ESC before Z.TXT gives "_".
    EXPECT_EQ(names_in(d.path() + "/SUB"),
              (std::vector<std::string>{"SAFE.TXT", "_Z.TXT", "___UP.TXT"}));
    EXPECT_EQ(read_file(d.path() + "/SUB/SAFE.TXT"), "safe");
    EXPECT_EQ(read_file(d.path() + "/SUB/___UP.TXT"), "hi");
}

TEST_F(zoom_session, a_member_is_never_written_over_its_own_archive) {
    // The only member has the name of its archive, so a copy to the same directory would open for
    // writing the very file being read.
    c.write("SELF.ARC", archive_text({stored("SELF.ARC", "would truncate the archive")}));
    const std::string before = read_file(c.path() + "/SELF.ARC");
    pty_session s(options());
    ASSERT_TRUE(s.expect("C:SELF    .ARC"));
    zoom(s, "SELF.ARC", "SELF    .ARC");
    s.send("C");
    ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
    s.send("C:\r");
    ASSERT_TRUE(s.expect("\a\r\nFile \"C:SELF.ARC\" NOT COPIED\r\n")) << s.transcript();
    // A mass copy says so too, rather than a progress line that looks like a copy.
    s.send("T");
    ASSERT_TRUE(s.expect(member_line("SELF.ARC", 1, "SELF    .ARC")));
    s.send("M");
    ASSERT_TRUE(s.expect("  Copy to drive? "));
    // Names the root directory outright, where C above gave only the drive. Both spellings lead to
    // the same archive and must be refused.
    s.send("C:\\\r");
    ASSERT_TRUE(s.expect(
        "Copying  --> C:SELF    .ARC to C:\\SELF.ARC\a\r\nFile \"C:\\SELF.ARC\" NOT COPIED\r\n"))
        << s.transcript();
    quit(s);
    EXPECT_EQ(read_file(c.path() + "/SELF.ARC"), before);
}

TEST_F(zoom_session, p_prints_a_member_and_a_string_too_long_abandons_the_command) {
    const bytes text = arc_fixture::text_lines();
    // Code 258 before it exists, then a code built on it: a chain without end.
    arc_encoder::code_writer endless(13);
    // The second code asks for 258 while 257 is the next free entry. The 65 after it then fills
    // entry 258 with the code before it, 258 itself, as prefix, so expanding the last code never
    // reaches a first character.
    for (unsigned code : {65U, 258U, 65U, 258U}) endless.emit(code);
    // Filled in by hand around the crafted codes, as make_member would pack a real text.
    arc_encoder::member loop{"LOOP.TXT", 9, endless.finish(), 100, 0};
    c.write("P.ARC", archive_text({arc_encoder::make_member("TEXT.TXT", 8, text), loop}));
    const std::string printer = d.path() + "/printer.out";
    pty_options o = options();
    o.env["AMBL_PRINTER"] = printer;
    pty_session s(o);
    ASSERT_TRUE(s.expect("C:P       .ARC"));
    zoom(s, "P.ARC", "TEXT    .TXT");
    s.send("P");
    ASSERT_TRUE(s.expect(member_line("P.ARC", 1, "TEXT    .TXT")));
    // The overflow ends C and V alike and comes back to the member list.
    s.send(" C");
    ASSERT_TRUE(s.expect("  Copy to (filespec)? "));
    s.send("D:\r");
    ASSERT_TRUE(s.expect("\a\r\nSorry - not enough memory\r\n")) << s.transcript();
    ASSERT_TRUE(s.expect(member_line("P.ARC", 2, "LOOP    .TXT")));
    s.send("V");
    ASSERT_TRUE(s.expect("\a\r\nSorry - not enough memory\r\n")) << s.transcript();
    ASSERT_TRUE(s.expect(member_line("P.ARC", 2, "LOOP    .TXT")));
    s.send("Z");
    ASSERT_TRUE(s.expect("C:P       .ARC"));
    quit(s);
    // Read after the program has exited, when the print job is complete. The text holds nothing
    // that the cleaning changes, so it must arrive byte for byte.
    EXPECT_TRUE(read_file(printer) == as_text(text));
    // An abandoned command doesn't get as far as the CRC check, so LOOP.TXT must not be reported
    // for it.
    EXPECT_EQ(s.transcript().find("CRC failed"), std::string::npos);
    // What the abandoned copy wrote stays.
    EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"LOOP.TXT", "printer.out"}));
}

}  // namespace
