// The script install: the product's command scripts are carried whole, and
// each goes through PatchedDir into the installation.
#include "log.h"
#include "module_use.h"
#include "payload.h"
#include "phases.h"
#include "place_file.h"
#include "tables.h"

namespace {

int InstallScript(const KitPaths& paths, const PayloadFile& script) {
    RowPaths files;
    if (!files.Compose(paths, script.name)) return 0;
    std::int32_t notFound = 0;
    if (ExportResource(script.id, files.patched, &notFound) == 0) {
        LogPrintf("Fatal Error.  Could not export file %s to directory %s.\n", script.name,
                  paths.WorkDir);
        return 0;
    }
    if (!PathExists(files.patched)) {
        LogPrintf("Fatal Error.  Could not find file %s in directory %s.\n", script.name,
                  paths.WorkDir);
        return 0;
    }
    ClearFileAttributes(files.installed);
    LogPrintf("\tUpdating file [%s]....", script.name);
    const Placement placed = PlaceFile(files.patched, files.installed);
    // The exported copy serves this row only, whatever became of it.
    DosDelete(files.patched);
    if (placed.outcome == nullptr) {
        LogPrintf("I/O error occurred\n");
        LogPrintf("Error.  Could not find copy or replace file %s.\n", script.name);
        return 0;
    }
    LogPrintf("%s", placed.outcome);
    return 1;
}

}  // namespace

int InstallScripts(const KitPaths& paths) {
    LogPrintf("Updating files....\n");
    const ModuleUseSnapshot moduleUse;
    for (const PayloadFile& script : ScriptFiles) {
        if (InstallScript(paths, script) == 0) return 0;
    }
    return 1;
}
