// krx crc: the CRC-32 of each file, as the engine computes it.
#include <cstdio>
#include <string>

#include "cli.h"
#include "commands.h"
#include "krx.h"
#include "outputs.h"

namespace krxtool {
namespace {

const Command kCrc = {
    "crc",
    "usage: krx crc FILE...\n"
    "\n"
    "Prints the CRC-32 of each file as 8 hex digits, two blanks and its name.\n"
    "FILE '-' is standard input.\n"
    "\n"
    "  -h, --help             this text\n"
    "      --version          the program's version\n"
    "\n"
    "Exit status: 0 when every file was read; 1 when one was not; 2 for a usage error.\n",
    {},
};

}  // namespace

int RunCrc(int argc, char** argv) {
    cli::ParsedArgs args;
    if (auto done = ReadArgs(kCrc, argc, argv, args)) return *done;
    if (args.operands.empty()) return UsageError("crc", "expected at least one FILE");
    int exitCode = kExitOk;
    for (const std::string& name : args.operands) {
        const std::string path = name == cli::kStream ? "/dev/stdin" : name;
        // The engine's CRC of an unreadable file is 0, like an empty one; a
        // person asking about a file deserves to hear that it was not read.
        if (const int error = ReadError(path)) {
            exitCode = Fail("cannot read", name, cli::ErrorText(error));
            continue;
        }
        std::printf("%08x  %s\n", KRX_FileCrc(path.c_str()), name.c_str());
    }
    return exitCode;
}

}  // namespace krxtool
