// trevik-pack: builds a kit from the kit program and its payload, and lists
// what a kit carries.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <span>
#include <string_view>

#include "args.h"
#include "kit_contents.h"
#include "messages.h"
#include "outputs.h"

namespace {

namespace fs = std::filesystem;

// The name passed to every usage error, failure, note and version message, so all of them start
// the same way.
constexpr std::string_view kProgram = "trevik-pack";

// main prints this as it is, before it looks at --version or at any parse error, so --help always
// wins.
constexpr const char* kHelp =
    "usage: trevik-pack [OPTIONS] -o KIT\n"
    "       trevik-pack --list KIT\n"
    "\n"
    "Builds KIT: a copy of the kit program with its product's description,\n"
    "the patches from the OLD tree to the NEW tree, the scripts and any other\n"
    "resources appended. Every file of the trees given is listed as taken or\n"
    "ignored, with the reason, then what the kit carries.\n"
    "\n"
    "  -k, --kit PROGRAM      the kit program (default: trevik beside trevik-pack)\n"
    "  -p, --product FILE     the product's description, a TOML file: its name,\n"
    "                         versions, kit name, level, files and scripts;\n"
    "                         without a list of files, the whole trees\n"
    "                         (docs/kit.md, \"Describing a product\"; default:\n"
    "                         the demo's product, Vantrel 1.5.0 to 1.5.1)\n"
    "      --old DIR          the installed release's files (with --new)\n"
    "      --new DIR          the new release's files: a patch for each of the\n"
    "                         product's files that is in both trees and differs;\n"
    "                         for a whole tree, every path they hold differently\n"
    "                         (files changed, added or removed, links,\n"
    "                         directories), with the new tree's modes\n"
    "      --scripts DIR      the new release's scripts, as the product names them\n"
    "  -r, --resource ID=FILE carry FILE as resource ID (replaces what was\n"
    "                         gathered under ID), as it is\n"
    "      --store FORM       how patches are stored: compact (the default: the\n"
    "                         kit expands each against the installed file; a\n"
    "                         tiny one that would not shrink stays raw) or raw\n"
    "                         (the KRX file as it is)\n"
    "  -o, --output KIT       the kit to write\n"
    "  -f, --force            replace an existing KIT\n"
    "      --allow-empty      write a kit that carries nothing\n"
    "  -l, --list KIT         list what KIT carries, and write nothing\n"
    "  -q, --quiet            print nothing but errors\n"
    "  -v, --verbose          also name the kit program and what was written\n"
    "  -h, --help             this text\n"
    "      --version          the program's version\n"
    "\n"
    "Exit status: 0 when KIT was written (or listed); 1 when it was not;\n"
    "2 for a usage error.\n";

// --list sits in the same table as the build options, so main must check by hand that nothing else
// comes with it.
constexpr cli::Option kOptions[] = {
    {"--kit", 'k', true},        {"--product", 'p', true}, {"--old", 0, true},
    {"--new", 0, true},          {"--scripts", 0, true},   {"--resource", 'r', true},
    {"--output", 'o', true},     {"--store", 0, true},     {"--force", 'f', false},
    {"--allow-empty", 0, false}, {"--list", 'l', true},    {"--quiet", 'q', false},
    {"--verbose", 'v', false},
};

// Every rejection of the command line returns through here, so its value is the exit code that
// BuildOptions and main pass on.
int Usage(std::string_view reason) {
    return cli::UsageError(kProgram, reason);
}

int Fail(const pack::Problem& problem) {
    return cli::Fail(kProgram, problem.what, problem.path, problem.reason);
}

// The kit program that sits beside this tool: the default for --kit.
fs::path DefaultKitProgram() {
    // Holds the path of the running executable read from /proc/self/exe.
    char self[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length. One
    // byte is left spare.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    // When the link can't be read, the bare name "trevik" is the fallback.
    if (length <= 0) return "trevik";
    // For example, /opt/tools/trevik-pack gives /opt/tools/trevik.
    return fs::path(std::string(self, static_cast<std::size_t>(length))).parent_path() / "trevik";
}

// Parses "12=data.bin" as resource 12 carried from data.bin.
bool ParseResource(const std::string& text, pack::Options& options) {
    const std::size_t equals = text.find('=');
    // Rejects text with no '=', with nothing before it ("=x"), or with nothing after it ("12=").
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) return false;
    char* end = nullptr;
    const unsigned long id = std::strtoul(text.c_str(), &end, 10);
    // strtoul must stop exactly at the '='. That rejects "x=y" and "12a=y", and any ID wider than
    // 32 bits.
    if (end != text.c_str() + equals || id > 0xFFFFFFFFul) return false;
    // Assigning by ID means a later --resource with the same ID replaces an earlier one.
    options.resources[static_cast<std::uint32_t>(id)] = fs::path(text.substr(equals + 1));
    return true;
}

// The build options; nothing when they hold together, else the usage
// error's exit code.
std::optional<int> BuildOptions(const cli::ParsedArgs& args, pack::Options& options) {
    if (!args.operands.empty()) return Usage("unexpected argument '" + args.operands[0] + "'");
    // value_or takes its argument eagerly, so DefaultKitProgram runs even when --kit is given.
    options.kitProgram = args.Value("--kit").value_or(DefaultKitProgram().string());
    if (auto description = args.Value("--product")) {
        // Cleared first so the file's description replaces whatever options held, rather than
        // adding to it.
        options.description = {};
        pack::Problem problem;
        if (!pack::ReadDescription(*description, options.description, problem)) {
            // A description that can't be read is reported as a failure, not as a usage error.
            return Fail(problem);
        }
    }
    if (auto dir = args.Value("--old")) options.oldDir = *dir;
    if (auto dir = args.Value("--new")) options.newDir = *dir;
    if (auto dir = args.Value("--scripts")) options.scriptsDir = *dir;
    // Without --store, options.compact keeps the value it was built with.
    if (auto store = args.Value("--store")) {
        if (*store != "compact" && *store != "raw") return Usage("--store takes compact or raw");
        options.compact = *store == "compact";
    }
    // Every --resource is checked in the order given. The first malformed one stops the build.
    for (const std::string& resource : args.Values("--resource")) {
        if (!ParseResource(resource, options)) return Usage("--resource takes ID=FILE");
    }
    const std::optional<std::string> output = args.Value("--output");
    if (!output) return Usage("-o KIT is required");
    if (*output == cli::kStream) return Usage("a kit is an executable file, not a stream: name it");
    options.output = *output;
    // Exactly one of --old and --new is an error. Giving neither passes.
    if (options.oldDir.has_value() != options.newDir.has_value()) {
        return Usage("--old and --new go together");
    }
    // Nothing returned means the options are complete and Build may go on.
    return std::nullopt;
}

void PrintReport(const std::vector<pack::Considered>& report) {
    for (const pack::Considered& c : report) {
        // Pads the verdict to eight columns, e.g. "took     a/b.dll: differs" and "ignored  c.txt:
        // not listed".
        std::printf("%-8s %s: %s\n", c.taken ? "took" : "ignored", c.path.c_str(), c.note.c_str());
    }
    // The blank line separates the report from the kit listing printed after a successful write.
    if (!report.empty()) std::printf("\n");
}

int Build(const cli::ParsedArgs& args, const pack::Options& options) {
    // --quiet overrides --verbose.
    const bool quiet = args.Has("--quiet"), verbose = args.Has("--verbose") && !quiet;
    const std::string output = options.output.string();
    // An existing KIT without --force is refused before the program is read or any tree is walked.
    if (std::string refusal = cli::RefusalToReplace(output, args.Has("--force"));
        !refusal.empty()) {
        return Fail({"cannot write the kit", output, refusal});
    }
    pack::Problem problem;
    std::vector<std::uint8_t> program;
    std::vector<pack::Resource> resources;
    std::vector<pack::Considered> report;
    // Evaluation stops at the first failure, so resources are gathered only once the kit program
    // has been read.
    if (!pack::ReadProgram(options.kitProgram, program, problem) ||
        !pack::GatherResources(options, resources, report, problem)) {
        return Fail(problem);
    }
    // The report is printed before the emptiness check, so even a refused kit shows what was
    // considered.
    if (!quiet) PrintReport(report);
    // Only payload resources count. A kit with just scripts or other resources still counts as
    // empty.
    const bool carriesPayload = std::any_of(resources.begin(), resources.end(), [](const auto& r) {
        return r.type == pack::kPayloadType;
    });
    if (!carriesPayload && !args.Has("--allow-empty")) {
        return Fail({"cannot write the kit", output,
                     "it would carry nothing (give --allow-empty to write it anyway)"});
    }
    // The file size is read back after writing, so the verbose note gives the size on disk.
    if (!pack::WriteKit(program, resources, options.output, problem)) return Fail(problem);
    if (verbose) {
        cli::Note(kProgram,
                  "wrote '" + output + "' (" + std::to_string(fs::file_size(options.output)) +
                      " bytes) from the kit program '" + options.kitProgram.string() + "'");
    }
    // Unless quiet, the run ends by listing the new kit, and ListKit's status becomes the exit
    // code.
    return quiet ? cli::kExitOk : pack::ListKit(options.output, stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const cli::ParsedArgs args = cli::ParseArgs(
        std::span<char* const>(argv + 1, static_cast<std::size_t>(argc - 1)), kOptions);
    if (args.Has("--help")) {
        std::cout << kHelp;
        return cli::kExitOk;
    }
    if (args.Has("--version")) return cli::PrintVersion(kProgram);
    if (!args.error.empty()) return Usage(args.error);
    if (auto kit = args.Value("--list")) {
        // Any other option or operand alongside --list, such as "--list K -q", is a usage error.
        if (args.options.size() != 1 || !args.operands.empty()) {
            return Usage("--list takes a KIT and nothing else");
        }
        return pack::ListKit(*kit, stdout);
    }
    pack::Options options;
    // A usage or description failure ends the run with its code before anything is built.
    if (auto failed = BuildOptions(args, options)) return *failed;
    return Build(args, options);
}
