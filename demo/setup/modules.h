// Finding and loading the Vantrel modules that sit beside the setup program.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct LibraryCloser {
    void operator()(void* handle) const;
};
using Library = std::unique_ptr<void, LibraryCloser>;

struct LoadedModule {
    Library library;
    std::string version;
};

// The directory of the running program, taken from the system rather than
// from argv[0] or a path fixed at build time, so that a copied or moved
// installation loads its own modules and no others.
std::optional<std::filesystem::path> ProgramDirectory(std::string& error);

// Every VTRLMDnn.DLL in dir, by absolute path and in name order.
std::vector<std::filesystem::path> FindModules(const std::filesystem::path& dir);

// Loads one module and asks it for its version text.
std::optional<LoadedModule> LoadModule(const std::filesystem::path& path, std::string& error);

}  // namespace vantrel
