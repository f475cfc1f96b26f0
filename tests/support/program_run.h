// Runs one of the built programs with arguments and standard input, and
// collects what it prints and its exit code.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// The path of a program in the build's bin directory.
std::string BuiltProgram(const std::string& name);

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = "");

// The same for a command line given whole: argv[0] is the program.
ProgramResult RunCommand(const std::vector<std::string>& argv, const std::string& input = "");
