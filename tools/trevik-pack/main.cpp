// trevik-pack: builds a kit from the kit program and its payload.
//
//   trevik-pack [--kit PROGRAM] [--old DIR --new DIR] [--scripts DIR]
//               [--resource ID=FILE]... -o KIT
//   trevik-pack --list KIT
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kit_contents.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: trevik-pack [--kit PROGRAM] [--old DIR --new DIR] [--scripts DIR]\n"
    "                   [--resource ID=FILE]... -o KIT\n"
    "       trevik-pack --list KIT\n";

int Usage(const char* problem) {
    std::fprintf(stderr, "trevik-pack: %s\n%s", problem, kUsage);
    return 2;
}

// The kit program that sits beside this tool: the default for --kit.
fs::path DefaultKitProgram() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "trevik";
    return fs::path(std::string(self, static_cast<std::size_t>(length))).parent_path() / "trevik";
}

bool ParseResource(const char* text, pack::Options& options) {
    const char* equals = std::strchr(text, '=');
    if (equals == nullptr || equals == text || equals[1] == '\0') return false;
    char* end = nullptr;
    const unsigned long id = std::strtoul(text, &end, 10);
    if (end != equals || id > 0xFFFFFFFFul) return false;
    options.resources[static_cast<std::uint32_t>(id)] = fs::path(equals + 1);
    return true;
}

// Parses the build options; returns 0 when they hold together, else the
// usage error's exit code.
int ParseOptions(int argc, char** argv, pack::Options& options) {
    options.kitProgram = DefaultKitProgram();
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) return Usage("an option lacks its value");
        const char* value = argv[++i];
        if (option == "--kit") {
            options.kitProgram = value;
        } else if (option == "--old") {
            options.oldDir = value;
        } else if (option == "--new") {
            options.newDir = value;
        } else if (option == "--scripts") {
            options.scriptsDir = value;
        } else if (option == "--resource") {
            if (!ParseResource(value, options)) return Usage("--resource takes ID=FILE");
        } else if (option == "-o") {
            options.output = value;
        } else {
            return Usage("unknown option");
        }
    }
    if (options.output.empty()) return Usage("-o KIT is required");
    if (options.oldDir.has_value() != options.newDir.has_value()) {
        return Usage("--old and --new go together");
    }
    return 0;
}

int Build(const pack::Options& options) {
    std::string error;
    std::vector<std::uint8_t> program;
    std::vector<pack::Resource> resources;
    if (!pack::ReadProgram(options.kitProgram, program, error) ||
        !pack::GatherResources(options, resources, error) ||
        !pack::WriteKit(program, resources, options.output, error)) {
        std::fprintf(stderr, "trevik-pack: %s\n", error.c_str());
        return 1;
    }
    return pack::ListKit(options.output, stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--list") return pack::ListKit(argv[2], stdout);
    pack::Options options;
    if (const int rc = ParseOptions(argc, argv, options); rc != 0) return rc;
    return Build(options);
}
