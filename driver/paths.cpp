#include "paths.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "log.h"

namespace {

constexpr std::string_view kPatchedName = "PATCHED";

}  // namespace

bool FormatPath(PathBuffer& out, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string path = FormatTextV(format, args);
    va_end(args);
    out[0] = '\0';
    if (path.size() >= kPathSize) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

bool PathExists(const char* path) {
    FILESTATUS3 status{};
    return DosQueryPathInfo(path, FIL_STANDARD, &status, sizeof status) == NO_ERROR;
}

bool MakeRunPaths(KitRun& run) {
    return FormatPath(run.WorkDir, "%s/%s", run.InstallDir, run.Product.kit.c_str()) &&
           FormatPath(run.LogPath, "%s/Trevik.Log", run.InstallDir) &&
           FormatPath(run.PatchedDir, "%s/%.*s", run.WorkDir, static_cast<int>(kPatchedName.size()),
                      kPatchedName.data());
}

// The deepest paths are those in PatchedDir: the patched copies, the exported
// patches and scripts, each at its path relative to the installation. The log, the work directory,
// the install mark and the fallback batch file sit higher up and are shorter. The product's names
// are bounded (product.h), so some installation path always fits.
std::size_t MaxInstallDirLength(const product::Product& product) {
    std::size_t longestName = 0;
    for (const auto* files : {&product.targets, &product.scripts}) {
        for (const product::File& file : *files) {
            longestName = std::max(
                {longestName, file.name.size(), product::PatchName(product, file.name).size()});
        }
    }
    const std::size_t suffix = 1 + product.kit.size() + 1 + kPatchedName.size() + 1 + longestName;
    return kPathSize - 1 - suffix;
}

bool PatchFilePath(PathBuffer& out, const KitRun& run, const char* name) {
    return FormatPath(out, "%s/%s", run.PatchedDir, product::PatchName(run.Product, name).c_str());
}

// The entry point refuses an InstallDir too long for these paths, so a run
// never meets this failure; a phase called on its own still must not cut a
// path short.
bool RowPaths::Compose(const KitRun& run, const char* name) {
    const bool fit = FormatPath(installed, "%s/%s", run.InstallDir, name) &&
                     FormatPath(working, "%s/%s", run.WorkDir, name) &&
                     FormatPath(patched, "%s/%s", run.PatchedDir, name) &&
                     PatchFilePath(patch, run, name);
    if (!fit) LogPrintf("\nFatal Error.  The paths for file %s are too long.\n", name);
    return fit;
}
