#pragma once
// Runs a host command to its end and keeps what it wrote, for the tests of the
// installed files, the manual pages and the package.

#include <map>
#include <string>
#include <vector>

struct command_result {
    int status = -1;  // exit status, 128 + signal, or -1 when it could not run
    std::string out;  // standard output
    std::string err;  // standard error
};

struct command_options {
    std::string cwd;                         // working directory; empty: the test's own
    std::map<std::string, std::string> env;  // set on top of the test's environment
    std::string input;                       // standard input (then its end)
};

// Runs argv[0] (searched on PATH) with the arguments and waits for it.
command_result run_command(const std::vector<std::string>& argv,
                           const command_options& options = {});

// Whether a program of that name is on PATH.
bool have_program(const std::string& name);
