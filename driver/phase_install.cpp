// The install phase: the updated files go from PatchedDir into the
// installation, replacing modules that running programs have loaded.
#include "log.h"
#include "module_use.h"
#include "phases.h"
#include "place_file.h"
#include "rows.h"

namespace {

int InstallRow(const KitPaths& paths, const char* name) {
    RowPaths files;
    if (!files.Compose(paths, name)) return 0;
    LogPrintf("\tUpdating %s....", name);
    // The updated file is made ordinary, not the installed one: a read-only
    // installed module stays read-only after its replacement.
    ClearFileAttributes(files.patched);
    const Placement placed = PlaceFile(files.patched, files.installed);
    if (placed.outcome == nullptr) {
        LogPrintf("replace error (%ld) occurred\n", static_cast<long>(placed.replaceError));
        LogPrintf("\nFatal Error.  Could not copy or replace file %s.\n", files.installed);
        return 0;
    }
    LogPrintf("%s", placed.outcome);
    return 1;
}

}  // namespace

// Rows installed before a failure stay installed: the fallback batch file
// copies every row again, and copying a file twice is harmless. Which
// modules are in use is looked up once for the whole phase.
int InstallFiles(const KitPaths& paths) {
    LogPrintf("Updating files....\n");
    const ModuleUseSnapshot moduleUse;
    for (int row = 0; row < TargetCount; ++row) {
        const char* name = TargetFiles[row].name;
        if (TargetFiles[row].id == 0) {
            LogPrintf("\tUpdating %s....no patch necessary\n", name);
        } else if (TargetDone[row]) {
            LogPrintf("\tUpdating %s....already updated\n", name);
        } else if (InstallRow(paths, name) == 0) {
            return 0;
        }
    }
    return 1;
}
