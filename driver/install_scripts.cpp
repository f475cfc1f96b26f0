// The script install: the product's command scripts are carried whole, and
// each goes through PatchedDir into the installation.
#include "log.h"
#include "path.h"
#include "payload.h"
#include "phases.h"
#include "place_file.h"
#include "row_paths.h"

namespace {

int InstallScript(const char* InstallDir, const char* WorkDir, const PayloadFile& script) {
    RowPaths paths;
    if (!paths.Compose(InstallDir, WorkDir, script.name)) return 0;
    std::int32_t notFound = 0;
    if (ExportResource(script.id, paths.patched, &notFound) == 0) {
        LogPrintf("Fatal Error.  Could not export file %s to directory %s.\n", script.name,
                  WorkDir);
        return 0;
    }
    if (!PathExists(paths.patched)) {
        LogPrintf("Fatal Error.  Could not find file %s in directory %s.\n", script.name, WorkDir);
        return 0;
    }
    ClearFileAttributes(paths.installed);
    LogPrintf("\tUpdating file [%s]....", script.name);
    const Placement placed = PlaceFile(paths.patched, paths.installed);
    // The exported copy serves this row only, whatever became of it.
    DosDelete(paths.patched);
    if (placed.outcome == nullptr) {
        LogPrintf("I/O error occurred\n");
        LogPrintf("Error.  Could not find copy or replace file %s.\n", script.name);
        return 0;
    }
    LogPrintf("%s", placed.outcome);
    return 1;
}

}  // namespace

int InstallScripts(const char* InstallDir, const char* WorkDir) {
    LogPrintf("Updating files....\n");
    for (const PayloadFile& script : ScriptFiles) {
        if (InstallScript(InstallDir, WorkDir, script) == 0) return 0;
    }
    return 1;
}
