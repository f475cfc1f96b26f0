// What a kit carries: gathered from the builder's options, and listed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "description.h"
#include "kit_store.h"
#include "vantrel.h"

namespace pack {

struct Options {
    std::filesystem::path kitProgram;
    // The product, from --product or the demo's: the demo's lists its files
    // and its free space.
    Description description{VantrelProduct(), true, true, true};
    bool compact = true;  // patches stored in the compact form (--store)
    std::optional<std::filesystem::path> oldDir, newDir, scriptsDir;
    std::map<std::uint32_t, std::filesystem::path> resources;  // --resource ID=FILE
    std::filesystem::path output;
};

// One file of the trees the builder was given, or of its --resource
// options: taken into the kit, or ignored, and why.
struct Considered {
    std::filesystem::path path;
    bool taken = false;
    std::string note;  // "patch 1003", "the same in both trees", ...
};

// The resources for a kit: the product's record first, a patch for every
// target file that exists in both directories and differs, the scripts, then
// the explicit resources, which replace anything under the same id. Every
// file of the given directories is accounted for in report, in that order,
// then the files that no rule took. A description without a file list takes
// every file that differs between the trees; one without a free space
// asks for what the run will write, and a margin. False with the problem,
// also for a product that a kit would refuse (product::Fault).
bool GatherResources(const Options& options, std::vector<Resource>& resources,
                     std::vector<Considered>& report, Problem& problem);

// Prints the table of what the kit at path carries. Returns 0, or 1 after a
// message on stderr when the kit cannot be read or its store is damaged.
int ListKit(const std::filesystem::path& path, std::FILE* out);

}  // namespace pack
