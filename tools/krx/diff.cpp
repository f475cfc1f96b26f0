// krx diff: writes the patch that turns OLD into NEW.
#include <charconv>
#include <iostream>

#include "cli.h"
#include "commands.h"
#include "krx.h"
#include "progress.h"

namespace krxtool {
namespace {

constexpr const char* kHelp =
    "usage: krx diff [OPTIONS] OLD NEW PATCH\n"
    "\n"
    "Writes PATCH, a KRX 1.50 patch that rebuilds NEW from OLD. The patch is\n"
    "applied in memory before it is written, and it is written under a\n"
    "temporary name and renamed into place: a failed run leaves no PATCH.\n"
    "\n"
    "  --block-size N        block length in bytes, 1 to 256 (default 4)\n"
    "  --password TEXT       protect the patch with a password (at most 127 bytes)\n"
    "  --password-file FILE  read the password from the first line of FILE\n"
    "                        ('-' for standard input), out of sight of 'ps'\n"
    "  --label TEXT          label stored in the patch (at most 255 bytes)\n"
    "  --comment TEXT        comment stored in the patch (at most 2047 bytes)\n"
    "  --quiet               no progress display\n"
    "\n"
    "Exit status: 0 when PATCH was written; 1 when it was not; 2 for a usage error.\n";

std::optional<std::uint16_t> ParseBlockSize(const std::string& text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 256) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

int RunDiff(int argc, char** argv) {
    if (argc > 0 && IsHelp(argv[0])) {
        std::cout << kHelp;
        return kExitOk;
    }
    const ParsedArgs args = ParseArgs(
        argc, argv, {"--block-size", "--password", "--password-file", "--label", "--comment"},
        {"--quiet"});
    if (!args.error.empty()) return UsageError("diff", args.error);
    if (args.operands.size() != 3) return UsageError("diff", "expected OLD NEW PATCH");

    KrxMakeOptions options{};
    if (auto text = args.Value("--block-size")) {
        const auto size = ParseBlockSize(*text);
        if (!size) return UsageError("diff", "block size must be a number from 1 to 256");
        options.BlockSize = *size;
    }
    std::optional<std::string> password = args.Value("--password");
    if (auto file = args.Value("--password-file")) {
        password = ReadSecretFile(*file);
        if (!password) return Failure("cannot read a password from '" + *file + "'");
    }
    const std::optional<std::string> label = args.Value("--label");
    const std::optional<std::string> comment = args.Value("--comment");
    options.Password = password ? password->c_str() : nullptr;
    options.Label = label ? label->c_str() : nullptr;
    options.Comment = comment ? comment->c_str() : nullptr;

    TerminalProgress progress("krx diff:", args.Has("--quiet"));
    options.Progress = [](std::uint64_t done, std::uint64_t total, void* context) {
        static_cast<TerminalProgress*>(context)->Update(done, total);
    };
    options.ProgressContext = &progress;

    const auto& op = args.operands;
    const int16_t status = KRX_MakePatch(op[0].c_str(), op[1].c_str(), op[2].c_str(), &options);
    progress.Finish();
    if (status == KRX_MAKE_OK) return kExitOk;
    std::string message = KRX_MakeErrorText(status);
    if (status == KRX_MAKE_CANT_READ_OLD) message += " '" + op[0] + "'";
    if (status == KRX_MAKE_CANT_READ_NEW) message += " '" + op[1] + "'";
    return Failure(message + "; " + op[2] + " not written");
}

}  // namespace krxtool
