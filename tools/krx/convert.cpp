// krx compact and krx expand: a KRX patch to its compact form and back,
// both against the OLD file the patch was made from.
#include <sys/stat.h>

#include "cli.h"
#include "commands.h"
#include "compact_form.h"
#include "krx.h"
#include "outputs.h"

namespace krxtool {
namespace {

// Help text and options for krx compact. Convert tells this command apart from expand by its name.
const Command kCompact = {
    "compact",
    "usage: krx compact [OPTIONS] OLD PATCH OUT\n"
    "\n"
    "Writes OUT, the compact form of the KRX patch PATCH, which was made from\n"
    "OLD. The compact form is a fraction of the patch's size; 'krx expand'\n"
    "with the same OLD gives the patch back byte for byte, and 'krx apply'\n"
    "and 'krx info' read it as they read the patch. OUT is written under a\n"
    "temporary name and renamed into place. PATCH '-' is standard input, OUT\n"
    "'-' standard output.\n"
    "\n"
    "  -f, --force            replace an existing OUT; write to a terminal\n"
    "  -v, --verbose          say what was written\n"
    "  -h, --help             this text\n"
    "      --version          the program's version\n"
    "\n"
    "Exit status: 0 when OUT was written; 1 when it was not, with the engine's\n"
    "status number where the engine refused; 2 for a usage error.\n",
    {{"--force", 'f', false}, {"--verbose", 'v', false}},
};

const Command kExpand = {
    "expand",
    "usage: krx expand [OPTIONS] OLD IN PATCH\n"
    "\n"
    "Writes PATCH, the KRX patch that the compact patch IN stands for, given\n"
    "OLD, the file the patch was made from: byte for byte the patch that was\n"
    "compacted. PATCH is written under a temporary name and renamed into\n"
    "place. IN '-' is standard input, PATCH '-' standard output.\n"
    "\n"
    "  -f, --force            replace an existing PATCH; write to a terminal\n"
    "  -v, --verbose          say what was written\n"
    "  -h, --help             this text\n"
    "      --version          the program's version\n"
    "\n"
    "Exit status: 0 when PATCH was written; 1 when it was not, with the\n"
    "engine's status number where the engine refused; 2 for a usage error.\n",
    {{"--force", 'f', false}, {"--verbose", 'v', false}},
};

// Used only for the --verbose note: the size in bytes, or -1 when stat fails.
long long FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

using Conversion = int16_t (*)(const char* oldPath, const char* input, const char* output);

// Runs one conversion with the conventions of every krx command: streams
// through a private temporary directory, no output replaced without -f.
int Convert(const Command& command, int argc, char** argv, Conversion convert) {
    cli::ParsedArgs args;
    if (auto done = ReadArgs(command, argc, argv, args)) return *done;
    if (args.operands.size() != 3) {
        // The expected operands are chosen by the command's name, so any name other than "compact"
        // gets expand's wording.
        return UsageError(command.name, command.name == "compact" ? "expected OLD PATCH OUT"
                                                                  : "expected OLD IN PATCH");
    }
    const ConversionFiles named{args.operands[0], args.operands[1], args.operands[2]};
    // OLD is given to the engine only by its path, so standard input cannot stand in for it.
    if (named.old == cli::kStream) {
        return UsageError(command.name, "OLD is read from a file, not standard input");
    }
    const std::string what = "cannot " + std::string(command.name) + " patch";
    const bool force = args.Has("--force"), toStdout = named.output == cli::kStream;
    // The output is checked before anything is read. "-" is checked only against a terminal, and a
    // named file against anything already at its path.
    const std::string refusal =
        toStdout ? cli::RefusalToWriteTerminal(force) : cli::RefusalToReplace(named.output, force);
    if (!refusal.empty()) return Fail(what, named.output, refusal);

    // files gets the temporary paths the engine uses, while named keeps the user's names for
    // messages. For example, IN "-" becomes <temp>/in but is still reported as '-'.
    ConversionFiles files = named;
    std::optional<cli::TempDir> temp;
    // A temporary directory is made only when a stream is involved. Otherwise temp stays empty,
    // and every temp-> below sits behind the same test.
    if (named.input == cli::kStream || toStdout) {
        temp.emplace();
        if (temp->error() != 0) return Fail(what, cli::kStream, cli::ErrorText(temp->error()));
    }
    if (named.input == cli::kStream) {
        files.input = temp->File("in");
        if (const int error = cli::SaveStdin(files.input)) {
            return Fail("cannot read patch", named.input, cli::ErrorText(error));
        }
    }
    if (toStdout) files.output = temp->File("out");

    // The engine sees only files: the input is the saved standard input, and the output is the
    // temporary that is copied out afterwards.
    const int16_t status = convert(files.old.c_str(), files.input.c_str(), files.output.c_str());
    // Statuses are reported with the user's names, so a stream shows as '-'.
    if (status != KRX_OK) return ConversionFailure(what, status, named);
    if (args.Has("--verbose")) {
        // Sizes come from the files the engine used, so they are real even for streams. For
        // example, IN and OUT both '-' still show byte counts.
        cli::Note("krx", "wrote '" + named.output + "' (" + std::to_string(FileSize(files.output)) +
                             " bytes) from '" + named.input + "' (" +
                             std::to_string(FileSize(files.input)) + " bytes) and '" + named.old +
                             "'");
    }
    // Standard output is written last, after the note, and only once the conversion succeeded.
    if (toStdout) {
        if (const int error = cli::CopyToStdout(files.output)) {
            return Fail(what, named.output, cli::ErrorText(error));
        }
    }
    return kExitOk;
}

}  // namespace

int RunCompact(int argc, char** argv) {
    // KRX_CompactPatch already has the Conversion signature, so it is passed as it is.
    return Convert(kCompact, argc, argv, KRX_CompactPatch);
}

int RunExpand(int argc, char** argv) {
    // A lambda with no captures converts to the Conversion pointer, and it fixes KRX_ExpandPatch's
    // fourth argument at 0.
    return Convert(kExpand, argc, argv, [](const char* old, const char* in, const char* out) {
        return KRX_ExpandPatch(old, in, out, 0);
    });
}

}  // namespace krxtool
