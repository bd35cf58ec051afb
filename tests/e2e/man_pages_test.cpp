// The manual pages: rendered without a warning, and in step with the programs
// (every key, every variable, every field ambpatch knows, the version).
#include <gtest/gtest.h>

#include <iomanip>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/pty_session.h"
#include "support/run_command.h"

namespace {

std::string page_path(const std::string& name) {
    return std::string(AMBL_SOURCE_DIR) + "/man/" + name + ".1";
}

std::vector<std::string> page_lines(const std::string& name) {
    std::istringstream text(read_file(page_path(name)));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

// The lines of one .SH section, without the heading.
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& title) {
    std::vector<std::string> found;
    bool inside = false;
    for (const auto& line : lines) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = line == ".SH " + title;
            continue;
        }
        if (inside) found.push_back(line);
    }
    return found;
}

// The tags of a section's tagged paragraphs (the line after each .TP).
std::set<std::string> paragraph_tags(const std::vector<std::string>& lines) {
    std::set<std::string> tags;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].rfind(".TP", 0) == 0) tags.insert(lines[i + 1]);
    return tags;
}

// The names set in bold on a tag line: ".B NAME" or ".BR A \", \" B".
std::set<std::string> bold_names(const std::set<std::string>& tags) {
    std::set<std::string> names;
    for (const auto& tag : tags) {
        std::istringstream words(tag);
        std::string word;
        words >> word;
        if (word != ".B" && word != ".BR") continue;
        for (int index = 0; words >> std::quoted(word); ++index)
            if (index % 2 == 0) names.insert(word);  // the odd ones are the separators
    }
    return names;
}

TEST(man_pages, render_without_warnings) {
    if (!have_program("groff"))
        GTEST_SKIP() << "groff is not installed; the pages are not rendered";
    for (const std::string page : {"ambl", "ambrel", "ambpatch"}) {
        SCOPED_TRACE(page);
        command_result result =
            run_command({"groff", "-ww", "-b", "-z", "-man", "-Tutf8", page_path(page)});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
    }
    // ambrel's page is ambl's (a link to it), so it reads the same anywhere.
    EXPECT_EQ(read_file(page_path("ambrel")), read_file(page_path("ambl")));
}

// man ./man/ambrel.1 in the source tree shows the whole page, without a warning.
TEST(man_pages, readable_from_the_source_tree) {
    if (!have_program("man")) GTEST_SKIP() << "man is not installed";
    command_options in_tree;
    in_tree.cwd = AMBL_SOURCE_DIR;
    in_tree.env["MANWIDTH"] = "80";
    for (const std::string page : {"./man/ambl.1", "./man/ambrel.1"}) {
        SCOPED_TRACE(page);
        command_result shown = run_command({"man", "-l", page}, in_tree);
        EXPECT_EQ(shown.status, 0);
        EXPECT_EQ(shown.err, "");
        EXPECT_NE(shown.out.find("EXIT STATUS"), std::string::npos) << shown.out;
    }
}

TEST(man_pages, ambl_documents_every_key_and_variable) {
    const std::vector<std::string> lines = page_lines("ambl");
    // The dispatcher's keys, the help screen's and P, which the help screen leaves out.
    std::set<std::string> keys = {".BR Enter \", \" space"};
    for (char key : std::string_view("!.?ABCDEFIJLMPQRSTUVWXYZ"))
        keys.insert(std::string(".B ") + key);
    EXPECT_EQ(paragraph_tags(section(lines, "KEYS")), keys);

    const std::set<std::string> documented =
        bold_names(paragraph_tags(section(lines, "ENVIRONMENT")));
    for (const char* variable :
         {"OS", "COMSPEC", "PATH", "AMBL_DRIVES", "AMBL_MEMORY", "AMBL_PRINTER"})
        EXPECT_EQ(documented.count(variable), 1u) << variable;
}

TEST(man_pages, ambpatch_documents_every_field_it_knows) {
    command_result shown = run_command({binary_path("ambpatch"), binary_path("ambrel")});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const std::set<std::string> documented =
        bold_names(paragraph_tags(section(page_lines("ambpatch"), "FIELDS")));
    std::istringstream fields(shown.out);
    int count = 0;
    for (std::string line; std::getline(fields, line); ++count) {
        std::string name = line.substr(0, line.find('='));
        EXPECT_EQ(documented.count(name), 1u) << name;
    }
    EXPECT_EQ(documented.size(), static_cast<std::size_t>(count));
    // ambl's page describes the same fields under CONFIGURATION.
    EXPECT_EQ(bold_names(paragraph_tags(section(page_lines("ambl"), "CONFIGURATION"))), documented);
}

TEST(man_pages, carry_the_programs_version) {
    command_result version = run_command({binary_path("ambl"), "--version"});
    ASSERT_EQ(version.status, 0);
    // "ambl 3 Version 1.019  04/21/87" gives "ambl 3 Version 1.019" in the page's footer.
    std::string release = version.out.substr(0, version.out.find("  "));
    for (const std::string page : {"ambl", "ambpatch"})
        EXPECT_NE(page_lines(page).front().find(" \"" + release + "\" "), std::string::npos)
            << page << ": " << page_lines(page).front();
}

}  // namespace
