// The script install: the product's command scripts are carried whole, and
// each goes through PatchedDir into the installation.
#include "files.h"
#include "log.h"
#include "payload.h"
#include "phases.h"

namespace {

// Exports one script and puts it in place; 0 when it failed, which ends the
// phase. The exported copy serves this row alone, whatever became of it: a
// crashed run's successor exports it again, so it need not reach the disk.
int InstallScript(const KitRun& run, const PayloadFile& script) {
    RowPaths files;
    if (!files.Compose(run, script.name)) return 0;
    std::int32_t notFound = 0;
    if (ExportResource(run.KitModule, script.id, files.patched, &notFound, false) == 0) {
        LogPrintf("Fatal Error.  Could not export file %s to directory %s.\n", script.name,
                  run.WorkDir);
        return 0;
    }
    if (!PathExists(files.patched)) {
        LogPrintf("Fatal Error.  Could not find file %s in directory %s.\n", script.name,
                  run.WorkDir);
        return 0;
    }
    ClearFileAttributes(files.installed);
    LogPrintf("\tUpdating file [%s]....", script.name);
    const Placement placed = PlaceFile(files.patched, files.installed);
    if (placed.outcome != nullptr) {
        LogPrintf("%s", placed.outcome);
    } else {
        LogPrintf("I/O error occurred\n");
        LogPrintf("Error.  Could not find copy or replace file %s.\n", script.name);
    }
    DosDelete(files.patched);
    return placed.outcome != nullptr ? 1 : 0;
}

}  // namespace

// Which modules are in use is looked up once, by the caller, for this phase
// and the install. As there, each row is said once its script is in place,
// and the installation directory is flushed once, when the phase ends.
int InstallScripts(const KitRun& run) {
    LogPrintf("Updating files....\n");
    DirectoryFlush flush;
    for (const PayloadFile& script : run.ScriptFiles) {
        if (InstallScript(run, script) == 0) return 0;
    }
    return FlushInstallation(flush);
}
