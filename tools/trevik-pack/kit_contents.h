// What a kit carries: gathered from the builder's options, and listed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit_store.h"

namespace pack {

struct Options {
    std::filesystem::path kitProgram;
    std::optional<std::filesystem::path> oldDir, newDir, scriptsDir;
    std::map<std::uint32_t, std::filesystem::path> resources;  // --resource ID=FILE
    std::filesystem::path output;
};

// The resources for a kit: a patch for every target file that exists in both
// directories and differs, the scripts, then the explicit resources, which
// replace anything under the same id. False with a message in error.
bool GatherResources(const Options& options, std::vector<Resource>& resources, std::string& error);

// Prints the table of what the kit at path carries. Returns 0, or 1 after a
// message on stderr when the kit cannot be read or its store is damaged.
int ListKit(const std::filesystem::path& path, std::FILE* out);

}  // namespace pack
