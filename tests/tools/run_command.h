// Runs a program with arguments and optional standard input, and collects
// its exit code, standard output and standard error, for command-line tests.
#pragma once

#include <string>
#include <vector>

namespace cmdtest {

struct Result {
    int exitCode = -1;
    std::string out, err;
};

Result Run(const std::vector<std::string>& argv, const std::string& input = "");

}  // namespace cmdtest
