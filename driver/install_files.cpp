// The install phase: the updated files go from PatchedDir into the
// installation, replacing modules that running programs have loaded.
#include "log.h"
#include "payload.h"
#include "phases.h"
#include "place_file.h"
#include "row_paths.h"

namespace {

int InstallRow(const char* InstallDir, const char* WorkDir, const char* name) {
    RowPaths paths;
    if (!paths.Compose(InstallDir, WorkDir, name)) return 0;
    LogPrintf("\tUpdating %s....", name);
    // The updated file is made ordinary, not the installed one: a read-only
    // installed module stays read-only after its replacement.
    ClearFileAttributes(paths.patched);
    const Placement placed = PlaceFile(paths.patched, paths.installed);
    if (placed.outcome == nullptr) {
        LogPrintf("replace error (%ld) occurred\n", static_cast<long>(placed.replaceError));
        LogPrintf("\nFatal Error.  Could not copy or replace file %s.\n", paths.installed);
        return 0;
    }
    LogPrintf("%s", placed.outcome);
    return 1;
}

}  // namespace

// Rows installed before a failure stay installed: the fallback batch file
// copies every row again, and copying a file twice is harmless.
int InstallFiles(const char* InstallDir, const char* WorkDir) {
    LogPrintf("Updating files....\n");
    for (int row = 0; row < TargetCount; ++row) {
        const char* name = TargetFiles[row].name;
        if (TargetFiles[row].id == 0) {
            LogPrintf("\tUpdating %s....no patch necessary\n", name);
        } else if (TargetDone[row]) {
            LogPrintf("\tUpdating %s....already updated\n", name);
        } else if (InstallRow(InstallDir, WorkDir, name) == 0) {
            return 0;
        }
    }
    return 1;
}
