// The script install: the product's command scripts are carried whole, and
// each goes through PatchedDir into the installation.
#include "log.h"
#include "payload.h"
#include "phases.h"
#include "place_file.h"
#include "tables.h"
#include "write_file.h"

namespace {

int InstallScript(const KitPaths& paths, const PayloadFile& script) {
    RowPaths files;
    if (!files.Compose(paths, script.name)) return 0;
    std::int32_t notFound = 0;
    // The exported copy serves this row alone: a crashed run's successor
    // exports it again, so it need not reach the disk.
    if (ExportResource(script.id, files.patched, &notFound, false) == 0) {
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

// Which modules are in use is looked up once, by the caller, for this phase
// and the install. Each script is flushed before it takes its name; the
// installation's directory is flushed once, at the end.
int InstallScripts(const KitPaths& paths) {
    LogPrintf("Updating files....\n");
    const WriteBatch batch(WRITEBATCH_NAMES_AT_END);
    for (const PayloadFile& script : ScriptFiles) {
        if (InstallScript(paths, script) == 0) return 0;
    }
    if (DosPublishWriteBatch(0) != NO_ERROR) {
        LogPrintf("Error.  Could not flush the directory %s.\n", paths.InstallDir);
        return 0;
    }
    return 1;
}
