// krx apply: runs the engine's apply and turns its status into an exit code.
#include <iostream>

#include "cli.h"
#include "commands.h"
#include "krx.h"

namespace krxtool {
namespace {

constexpr const char* kHelp =
    "usage: krx apply [--password TEXT | --password-file FILE] PATCH OLD NEW\n"
    "\n"
    "Rebuilds NEW from OLD with PATCH. OLD must be exactly the file the patch\n"
    "was made from (checked by CRC-32); NEW is checked by CRC-32 afterwards.\n"
    "\n"
    "  --password TEXT       password of a protected patch\n"
    "  --password-file FILE  read the password from the first line of FILE\n"
    "                        ('-' for standard input), out of sight of 'ps'\n"
    "\n"
    "Exit status: 0 when NEW was rebuilt; 1 with the engine's message and status\n"
    "number otherwise; 2 for a usage error.\n";

}  // namespace

int RunApply(int argc, char** argv) {
    if (argc > 0 && IsHelp(argv[0])) {
        std::cout << kHelp;
        return kExitOk;
    }
    const ParsedArgs args = ParseArgs(argc, argv, {"--password", "--password-file"}, {});
    if (!args.error.empty()) return UsageError("apply", args.error);
    if (args.operands.size() != 3) return UsageError("apply", "expected PATCH OLD NEW");

    std::optional<std::string> password = args.Value("--password");
    if (auto file = args.Value("--password-file")) {
        password = ReadSecretFile(*file);
        if (!password) return Failure("cannot read a password from '" + *file + "'");
    }
    KRX_SetPassword(password ? password->c_str() : "");

    const auto& op = args.operands;
    const int16_t status = KRX_PatchFile(op[0].c_str(), op[1].c_str(), op[2].c_str());
    KRX_SetPassword("");
    if (status == KRX_OK) return kExitOk;
    std::cerr << "krx: " << KRX_ErrorText(status) << " (status " << status << ")\n";
    return kExitFailure;
}

}  // namespace krxtool
