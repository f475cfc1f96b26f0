// krx: inspect and apply KRX patch files from the command line.
#include <cstring>
#include <iostream>
#include <string_view>

#include "cli.h"
#include "commands.h"

namespace {

struct Command {
    std::string_view name;
    int (*run)(int, char**);
    std::string_view summary;
};

constexpr Command kCommands[] = {
    {"apply", krxtool::RunApply, "rebuild NEW from OLD and a patch"},
    {"info", krxtool::RunInfo, "show a patch file's header and texts"},
    {"crc", krxtool::RunCrc, "print the CRC-32 of files"},
    {"diff", krxtool::RunDiff, "write the patch that turns OLD into NEW"},
};

void PrintUsage(std::ostream& out) {
    out << "usage: krx COMMAND [OPTIONS] ARGS...\n\ncommands:\n";
    for (const Command& c : kCommands) out << "  " << c.name << std::string(8 - c.name.size(), ' ') << c.summary << '\n';
    out << "\n'krx COMMAND --help' describes a command.\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(std::cerr);
        return krxtool::kExitUsage;
    }
    const std::string_view name = argv[1];
    if (krxtool::IsHelp(name)) {
        PrintUsage(std::cout);
        return krxtool::kExitOk;
    }
    for (const Command& c : kCommands) {
        if (c.name == name) return c.run(argc - 2, argv + 2);
    }
    std::cerr << "krx: unknown command '" << name << "' (see 'krx --help')\n";
    return krxtool::kExitUsage;
}
