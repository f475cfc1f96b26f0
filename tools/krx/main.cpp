// krx: make, inspect and apply KRX patch files from the command line.
#include <iostream>
#include <string_view>

#include "cli.h"
#include "commands.h"

namespace {

// run receives only the words after the command name, as its argc and argv.
struct Subcommand {
    std::string_view name;
    int (*run)(int, char**);
    std::string_view summary;
};

// The order here is the order of the help listing, and the first entry whose name matches wins
// dispatch.
constexpr Subcommand kCommands[] = {
    {"diff", krxtool::RunDiff, "write the patch that turns OLD into NEW"},
    {"apply", krxtool::RunApply, "rebuild NEW from OLD and a patch"},
    {"info", krxtool::RunInfo, "show a patch file's header and texts"},
    {"crc", krxtool::RunCrc, "print the CRC-32 of files"},
    {"compact", krxtool::RunCompact, "store a patch in its compact form, given OLD"},
    {"expand", krxtool::RunExpand, "give a compact patch back as the KRX patch, given OLD"},
};

void PrintUsage(std::ostream& out) {
    out << "usage: krx COMMAND [OPTIONS] ARGS...\n"
           "       krx --help | --version\n\ncommands:\n";
    for (const Subcommand& c : kCommands) {
        // Pads each name to 8 characters, so that "diff" gets 4 blanks and "compact" gets 1 and
        // every summary starts in the same column.
        out << "  " << c.name << std::string(8 - c.name.size(), ' ') << c.summary << '\n';
    }
    out << "\n'krx COMMAND --help' describes a command; '-' names standard input or\n"
           "output where a stream fits. A KRX password scrambles a patch against\n"
           "being applied by mistake: it is not encryption.\n";
}

}  // namespace

int main(int argc, char** argv) {
    // With no command at all, the usage goes to standard error and the exit status is the usage
    // status.
    if (argc < 2) {
        PrintUsage(std::cerr);
        return krxtool::kExitUsage;
    }
    const std::string_view name = argv[1];
    if (name == "--help" || name == "-h") {
        PrintUsage(std::cout);
        return krxtool::kExitOk;
    }
    if (name == "--version") return cli::PrintVersion("krx");
    for (const Subcommand& c : kCommands) {
        // Skips the program name and the command name, so that the subcommand parses its own
        // options from its first word.
        if (c.name == name) return c.run(argc - 2, argv + 2);
    }
    // An unmatched command gets the same usage exit status as a missing one.
    std::cerr << "krx: unknown command '" << name << "' (see 'krx --help')\n";
    return krxtool::kExitUsage;
}
