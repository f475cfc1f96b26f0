// What the krx subcommands share: their messages under the name "krx", the
// options every one of them reads, and passwords from files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args.h"
#include "messages.h"

namespace krxtool {

using cli::kExitFailure;
using cli::kExitOk;
using cli::kExitUsage;

// "krx: <what>: '<path>': <reason>"; returns kExitFailure.
int Fail(std::string_view what, std::string_view path, std::string_view reason);

// "krx <command>: <reason> (see 'krx <command> --help')"; returns kExitUsage.
int UsageError(std::string_view command, std::string_view reason);

// Reads a command's arguments into args, with --help, --version and "--"
// handled: nothing when the command goes on, else the exit code to return
// once the help or the version was printed, or a usage error reported.
struct Command {
    std::string_view name;  // "apply"
    std::string_view help;  // the --help text
    std::vector<cli::Option> options;
};
std::optional<int> ReadArgs(const Command& command, int argc, char** argv, cli::ParsedArgs& args);

// Why a file cannot be read: 0 when it opens for reading and is no
// directory, else the errno value.
int ReadError(const std::string& path);

// The password of --password or --password-file ("-" for standard input):
// the first line of the file, without its line end. Nothing when none was
// given; an exit code in failed after a message when the file cannot be read.
std::optional<std::string> Password(const cli::ParsedArgs& args, std::optional<int>& failed);

}  // namespace krxtool
