#pragma once
// Small host helpers the services of this folder share. Internal to src/dos/.

#include <string>
#include <string_view>
#include <vector>

// The host process's working directory, or fallback when the host cannot tell it.
std::string host_working_dir(const char* fallback);
// Whether two host paths reach one file (device and inode).
bool same_host_file(const std::string& a, const std::string& b);
// Whether a host path is a regular file we may execute.
bool is_program(const std::string& path);
// The first executable found in the PATH directories, trying the spellings in
// order in each directory; empty when there is none. An empty or relative PATH
// entry (under the working directory, which is the browsed directory) is never
// searched.
std::string program_on_path(const std::vector<std::string>& spellings);
// ASCII upper case, as DOS folds names; every other byte stays.
constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
// The text in ASCII upper case.
std::string ascii_upper_string(std::string_view text);
// ASCII comparison ignoring case, as DOS compares names.
bool ascii_iequal(std::string_view a, std::string_view b);
// Text of a setting in double quotes for a message, control bytes as \xHH so
// that none reaches the terminal.
std::string quoted_setting(std::string_view text);
// Why an absolute host path cannot serve as a directory to work in ("\"/x\"
// does not exist", "... is not a directory", "... cannot be entered"); empty
// when it can.
std::string unusable_directory(const std::string& path);
