#include "file_names.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "path.h"
#include "payload.h"

namespace {

constexpr std::string_view kPatchedDir = "/PATCHED/";
constexpr std::string_view kPatchExtension = ".PAT";

}  // namespace

std::string BaseName(const char* name) {
    const std::string_view file(name);
    return std::string(file.substr(0, file.rfind('.')));
}

bool PatchFilePath(PathBuffer& out, const char* workDir, const char* name) {
    return FormatPath(out, "%s/PATCHED/%s.PAT", workDir, BaseName(name).c_str());
}

bool PatchedCopyPath(PathBuffer& out, const char* workDir, const char* name) {
    return FormatPath(out, "%s/PATCHED/%s", workDir, name);
}

bool FileInDirPath(PathBuffer& out, const char* dir, const char* name) {
    return FormatPath(out, "%s/%s", dir, name);
}

// The deepest paths are those in PatchedDir: the patched copies, the exported
// patches and scripts. The log, the work directory and the fallback batch
// file sit higher up and are shorter.
std::size_t MaxInstallDirLength() {
    std::size_t longestName = 0;
    const auto measure = [&](const PayloadFile& row) {
        const std::size_t patchName = BaseName(row.name).size() + kPatchExtension.size();
        longestName = std::max({longestName, std::strlen(row.name), patchName});
    };
    std::for_each(std::begin(TargetFiles), std::end(TargetFiles), measure);
    std::for_each(std::begin(ScriptFiles), std::end(ScriptFiles), measure);
    const std::size_t suffix = 1 + std::strlen(KitName) + kPatchedDir.size() + longestName;
    return kPathSize - 1 - suffix;
}
