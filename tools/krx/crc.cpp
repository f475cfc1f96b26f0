// krx crc: the CRC-32 of each file, as the engine computes it.
#include <cstdio>
#include <filesystem>
#include <string>
#include <iostream>

#include "cli.h"
#include "commands.h"
#include "krx.h"

namespace krxtool {

int RunCrc(int argc, char** argv) {
    if (argc == 0) return UsageError("crc", "expected at least one FILE");
    if (IsHelp(argv[0])) {
        std::cout << "usage: krx crc FILE...\n\n"
                     "Prints the CRC-32 of each file as 8 hex digits, two blanks and its name.\n";
        return kExitOk;
    }
    int exitCode = kExitOk;
    for (int i = 0; i < argc; ++i) {
        // The engine's CRC of an unreadable file is 0, like an empty one; a
        // person asking about a file deserves to hear that it was not read.
        std::error_code ec;
        if (std::filesystem::is_directory(argv[i], ec)) {
            std::cerr << "krx: " << argv[i] << ": is a directory\n";
            exitCode = kExitFailure;
            continue;
        }
        std::FILE* probe = std::fopen(argv[i], "rb");
        if (!probe) {
            std::perror((std::string("krx: ") + argv[i]).c_str());
            exitCode = kExitFailure;
            continue;
        }
        std::fclose(probe);
        std::printf("%08x  %s\n", KRX_FileCrc(argv[i]), argv[i]);
    }
    return exitCode;
}

}  // namespace krxtool
