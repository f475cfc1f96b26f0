/*
 * Finds and opens the shared libraries that sit beside the running executable. ProgramDirectory
 * resolves the executable's own path through /proc/self/exe, FindModules lists the regular files
 * there whose names match the module pattern, in sorted order, and LoadModule opens each one with
 * dlopen and reads its version text. A caller must keep the returned Library alive for as long as
 * it uses the module.
 */
#include "modules.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>

namespace vantrel {

namespace {

// Module files are named VTRLMD, two digits, .DLL; the case is not
// significant, as on the file systems the product came from.
bool IsModuleName(std::string_view name) {
    constexpr std::string_view kPrefix = "VTRLMD";
    constexpr std::string_view kSuffix = ".DLL";
    if (name.size() != kPrefix.size() + 2 + kSuffix.size()) return false;
    auto same = [](std::string_view a, std::string_view b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            // Only x is upper-cased, because b is always one of the upper-case constants. So
            // "vtrlmd07.dll" matches, while "VTRLMD7.DLL" has already failed the 12-character
            // length test.
            return std::toupper(static_cast<unsigned char>(x)) == y;
        });
    };
    const auto digits = name.substr(kPrefix.size(), 2);
    return same(name.substr(0, kPrefix.size()), kPrefix) &&
           std::all_of(digits.begin(), digits.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }) &&
           same(name.substr(kPrefix.size() + 2), kSuffix);
}

}  // namespace

void LibraryCloser::operator()(void* handle) const {
    // unique_ptr calls this only for a non-null handle, so a failed dlopen never reaches dlclose.
    dlclose(handle);
}

std::optional<std::filesystem::path> ProgramDirectory(std::string& error) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        error = "cannot find the program's own path: " + ec.message();
        return std::nullopt;
    }
    return self.parent_path();
}

std::vector<std::filesystem::path> FindModules(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> modules;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.is_regular_file(ec) && IsModuleName(entry.path().filename().string())) {
            modules.push_back(entry.path());
        }
    }
    // Sorting makes the load order, and the printed list, follow the file names rather than the
    // order the directory yields them.
    std::sort(modules.begin(), modules.end());
    return modules;
}

std::optional<LoadedModule> LoadModule(const std::filesystem::path& path, std::string& error) {
    // RTLD_NOW: a module with an unresolved symbol is refused here and now,
    // not when some later call reaches it.
    Library library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        const char* reason = dlerror();
        // dlerror can return null, so the path then makes up the message.
        error = reason != nullptr ? reason : path.string() + ": cannot be loaded";
        return std::nullopt;
    }
    using VersionFunction = const char* (*)();
    auto* version = reinterpret_cast<VersionFunction>(dlsym(library.get(), "VantrelModuleVersion"));
    if (version == nullptr) {
        error = path.string() + ": not a Vantrel module (no VantrelModuleVersion)";
        return std::nullopt;
    }
    // The version text is copied into a std::string while the library that owns it is still open.
    return LoadedModule{std::move(library), version()};
}

}  // namespace vantrel
