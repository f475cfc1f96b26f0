// krx apply: runs the engine's apply and turns its status into an exit code.
#include <algorithm>
#include <cstdint>
#include <iostream>

#include "cli.h"
#include "commands.h"
#include "krx.h"
#include "progress.h"

namespace krxtool {
namespace {

constexpr const char* kHelp =
    "usage: krx apply [--password TEXT | --password-file FILE] [--quiet] PATCH OLD NEW\n"
    "\n"
    "Rebuilds NEW from OLD with PATCH. OLD must be exactly the file the patch\n"
    "was made from (checked by CRC-32); NEW is checked by CRC-32 afterwards.\n"
    "\n"
    "  --password TEXT       password of a protected patch\n"
    "  --password-file FILE  read the password from the first line of FILE\n"
    "                        ('-' for standard input), out of sight of 'ps'\n"
    "  --quiet               no progress display\n"
    "\n"
    "Exit status: 0 when NEW was rebuilt; 1 with the engine's message and status\n"
    "number otherwise; 2 for a usage error.\n";

// The engine's callback takes no arguments, so the display it drives and
// the count of blocks behind each call live here for the one running apply.
struct ApplyProgress {
    TerminalProgress* display = nullptr;
    std::uint64_t blocks = 0;    // BlockCount of the patch
    std::uint64_t interval = 1;  // blocks between two calls
    std::uint64_t calls = 0;
};
ApplyProgress gProgress;

void OnBlocks() {
    gProgress.display->Update(std::min(gProgress.calls++ * gProgress.interval, gProgress.blocks),
                              gProgress.blocks);
}

}  // namespace

int RunApply(int argc, char** argv) {
    if (argc > 0 && IsHelp(argv[0])) {
        std::cout << kHelp;
        return kExitOk;
    }
    const ParsedArgs args = ParseArgs(argc, argv, {"--password", "--password-file"}, {"--quiet"});
    if (!args.error.empty()) return UsageError("apply", args.error);
    if (args.operands.size() != 3) return UsageError("apply", "expected PATCH OLD NEW");

    std::optional<std::string> password = args.Value("--password");
    if (auto file = args.Value("--password-file")) {
        password = ReadSecretFile(*file);
        if (!password) return Failure("cannot read a password from '" + *file + "'");
    }
    KRX_SetPassword(password ? password->c_str() : "");

    const auto& op = args.operands;
    TerminalProgress display("krx apply:", args.Has("--quiet"));
    KrxHeaderInfo info{};
    if (KRX_ReadHead(op[0].c_str(), &info) == 1) {
        // About one call per percent; the engine's interval is 16 bits wide,
        // so a very large patch gets more calls than that.
        const auto interval = std::min<std::uint64_t>(info.BlockCount / 100 + 1, INT16_MAX);
        gProgress = {&display, info.BlockCount, interval, 0};
        KRX_SetProgress(OnBlocks, static_cast<int16_t>(interval));
    }
    const int16_t status = KRX_PatchFile(op[0].c_str(), op[1].c_str(), op[2].c_str());
    KRX_SetProgress(nullptr, 100);
    display.Finish();
    KRX_SetPassword("");
    if (status == KRX_OK) return kExitOk;
    std::cerr << "krx: " << KRX_ErrorText(status) << " (status " << status << ")\n";
    return kExitFailure;
}

}  // namespace krxtool
