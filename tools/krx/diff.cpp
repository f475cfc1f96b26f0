// krx diff: writes the patch that turns OLD into NEW.
#include <sys/stat.h>

#include <charconv>

#include "cli.h"
#include "commands.h"
#include "compact_form.h"
#include "krx.h"
#include "outputs.h"
#include "progress.h"

namespace krxtool {
namespace {

// Each option entry gives its long name, its short letter (0 when it has none) and a flag that is
// true exactly for the options whose usage line shows an argument.
const Command kDiff = {
    "diff",
    "usage: krx diff [OPTIONS] OLD NEW PATCH\n"
    "\n"
    "Writes PATCH, a KRX 1.50 patch that rebuilds NEW from OLD. The patch is\n"
    "applied in memory before it is written, and it is written under a\n"
    "temporary name and renamed into place: a failed run leaves no PATCH.\n"
    "PATCH '-' is standard output; OLD and NEW are read from files.\n"
    "\n"
    "  -b, --block-size N     block length in bytes, 1 to 256 (default 4)\n"
    "      --password TEXT    scramble the patch with a password (at most 127 bytes)\n"
    "      --password-file FILE  read the password from the first line of FILE\n"
    "                         ('-' for standard input), out of sight of 'ps'\n"
    "      --label TEXT       label stored in the patch (at most 255 bytes)\n"
    "      --comment TEXT     comment stored in the patch (at most 2047 bytes)\n"
    "      --compact          write the patch's compact form ('krx compact')\n"
    "  -f, --force            replace an existing PATCH; write to a terminal\n"
    "  -q, --quiet            no progress display\n"
    "  -v, --verbose          say what was written\n"
    "  -h, --help             this text\n"
    "      --version          the program's version\n"
    "\n"
    "A password is a scramble, not encryption: it keeps the patch from being\n"
    "applied by mistake, but the texts and the new bytes stay readable.\n"
    "\n"
    "Exit status: 0 when PATCH was written; 1 when it was not; 2 for a usage error.\n",
    {{"--block-size", 'b', true},
     {"--password", 0, true},
     {"--password-file", 0, true},
     {"--label", 0, true},
     {"--comment", 0, true},
     {"--compact", 0, false},
     {"--force", 'f', false},
     {"--quiet", 'q', false},
     {"--verbose", 'v', false}},
};

// from_chars must consume the whole text and the value must be 1 to 256, so "16" gives 16 while
// "16 ", "4k", "", "-1", "0" and "257" all give nullopt; 256 is why the result is 16 bits and not
// 8.
std::optional<std::uint16_t> ParseBlockSize(const std::string& text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 256) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The size in bytes, or -1 when stat fails; the verbose note prints that -1 unchanged.
long long FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Chooses which operand a failed KRX_MakePatch is blamed on: the two read statuses name OLD or
// NEW, and every other status names PATCH. The reason carries both the engine's text and the
// numeric status.
int MakeFailure(int16_t status, const std::string& oldPath, const std::string& newPath,
                const std::string& patchPath) {
    const std::string reason =
        std::string(KRX_MakeErrorText(status)) + " (status " + std::to_string(status) + ")";
    if (status == KRX_MAKE_CANT_READ_OLD) return Fail("cannot read OLD", oldPath, reason);
    if (status == KRX_MAKE_CANT_READ_NEW) return Fail("cannot read NEW", newPath, reason);
    return Fail("cannot make patch", patchPath, reason);
}

}  // namespace

// Order matters: usage checks first, then the refusal to overwrite or write to a terminal, then
// read checks of OLD and NEW, and only then the engine call, so a refused or unreadable run writes
// nothing.
int RunDiff(int argc, char** argv) {
    cli::ParsedArgs args;
    if (auto done = ReadArgs(kDiff, argc, argv, args)) return *done;
    if (args.operands.size() != 3) return UsageError("diff", "expected OLD NEW PATCH");
    const std::string &oldPath = args.operands[0], &newPath = args.operands[1],
                      &patchPath = args.operands[2];
    // Standard input is refused for both inputs before any option is looked at.
    for (const std::string* input : {&oldPath, &newPath}) {
        if (*input == cli::kStream) {
            return UsageError("diff", "OLD and NEW are read from files, not standard input");
        }
    }

    // Zero-initialized, so a block size that is not given stays 0 and an absent password, label or
    // comment stays a null pointer.
    KrxMakeOptions options{};
    options.StructSize = sizeof options;
    if (auto text = args.Value("--block-size")) {
        const auto size = ParseBlockSize(*text);
        if (!size) return UsageError("diff", "block size must be a number from 1 to 256");
        options.BlockSize = *size;
    }
    std::optional<int> failed;
    // Password reports its own failure through failed, whose value is returned as the exit code.
    const std::optional<std::string> password = Password(args, failed);
    if (failed) return *failed;
    const std::optional<std::string> label = args.Value("--label");
    const std::optional<std::string> comment = args.Value("--comment");
    // These point into the optionals declared above, which live until RunDiff returns and so
    // outlast the engine call.
    options.Password = password ? password->c_str() : nullptr;
    options.Label = label ? label->c_str() : nullptr;
    options.Comment = comment ? comment->c_str() : nullptr;

    const bool force = args.Has("--force"), toStdout = patchPath == cli::kStream;
    const std::string refusal =
        toStdout ? cli::RefusalToWriteTerminal(force) : cli::RefusalToReplace(patchPath, force);
    if (!refusal.empty()) return Fail("cannot write patch", patchPath, refusal);
    if (const int error = ReadError(oldPath))
        return Fail("cannot read OLD", oldPath, cli::ErrorText(error));
    if (const int error = ReadError(newPath))
        return Fail("cannot read NEW", newPath, cli::ErrorText(error));

    // The KRX patch is made first; the compact form is made from it.
    const bool compact = args.Has("--compact");
    // Plain file: the engine writes PATCH directly. Standard output: it writes temp patch.krx,
    // which is copied out at the end. Compact to a file: temp patch.krx, then compacted into
    // PATCH. Compact to standard output: temp patch.krx, then temp patch.krz, which is copied out.
    std::optional<cli::TempDir> temp;
    std::string target = patchPath;
    if (toStdout || compact) {
        temp.emplace();
        if (temp->error() != 0) {
            return Fail("cannot write patch", patchPath, cli::ErrorText(temp->error()));
        }
        target = temp->File("patch.krx");
    }

    TerminalProgress progress("krx diff:", args.Has("--quiet"));
    // The lambda captures nothing, so it converts to a plain function pointer; the
    // TerminalProgress reaches it through ProgressContext.
    options.Progress = [](std::uint64_t done, std::uint64_t total, void* context) {
        static_cast<TerminalProgress*>(context)->Update(done, total);
    };
    options.ProgressContext = &progress;
    const int16_t status =
        KRX_MakePatch(oldPath.c_str(), newPath.c_str(), target.c_str(), &options);
    // Called before any failure message so that the message starts on a wiped line.
    progress.Finish();
    if (status != KRX_MAKE_OK) return MakeFailure(status, oldPath, newPath, patchPath);
    if (compact) {
        // The path of the KRX patch is saved because target is reassigned to the compact output on
        // the next line.
        const std::string made = target;
        target = toStdout ? temp->File("patch.krz") : patchPath;
        const int16_t compacted = KRX_CompactPatch(oldPath.c_str(), made.c_str(), target.c_str());
        if (compacted != KRX_OK) {
            return ConversionFailure("cannot make patch", compacted, {oldPath, made, patchPath});
        }
    }
    // target is now the final file (a temporary one when writing to standard output), so the size
    // printed is that of the bytes actually sent.
    if (args.Has("--verbose")) {
        cli::Note("krx", "wrote '" + patchPath + "' (" + std::to_string(FileSize(target)) +
                             " bytes) that rebuilds '" + newPath + "' (" +
                             std::to_string(FileSize(newPath)) + " bytes) from '" + oldPath + "'");
    }
    // The copy comes last, after the verbose note has gone to its own stream, and only once every
    // step has succeeded.
    if (toStdout) {
        if (const int error = cli::CopyToStdout(target)) {
            return Fail("cannot write patch", patchPath, cli::ErrorText(error));
        }
    }
    return kExitOk;
}

}  // namespace krxtool
