/*
 * Writes each target row's embedded patch into the work directory and stops at the first failure.
 * A row whose resource is absent needs no patch. It is dropped by zeroing its id and deleting its
 * copy, and that row does not stop the export.
 */
#include "file_names.h"
#include "log.h"
#include "payload.h"
#include "phases.h"

int ExportPatches(const char*, const char* WorkDir) {
    int ok = 1;
    LogPrintf("Exporting file patches....\n");
    for (int row = 0; row < TargetCount && ok == 1; ++row) {
        const PayloadFile& target = TargetFiles[row];
        PathBuffer patch;
        const bool fits = PatchFilePath(patch, WorkDir, target.name);
        LogPrintf("\tExporting patch for file %s....", target.name);
        if (!fits) {
            LogPrintf("\nFatal error.  The path of the patch for %s is too long.\n", target.name);
            LogPrintf("I/O error occurred\n");
            return 0;
        }
        std::int32_t notFound = 0;
        ok = ExportResource(target.id, patch, &notFound);
        if (ok == 1) {
            LogPrintf("OK\n");
        } else if (notFound != 0) {
            LogPrintf("no patch necessary\n");
            ok = 1;
            DropTarget(WorkDir, row);
        } else {
            LogPrintf("I/O error occurred\n");
        }
    }
    return ok;
}

void DropTarget(const char* dir, int row) {
    TargetFiles[row].id = 0;
    PathBuffer copy;
    // A zero id marks the row as dropped for the later phases; the copy deleted is "<dir>/<name>".
    if (FileInDirPath(copy, dir, TargetFiles[row].name)) DosDelete(copy);
}

void RemovePatchFiles(const char*, const char* WorkDir) {
    for (const PayloadFile& target : TargetFiles) {
        PathBuffer patch;
        if (PatchFilePath(patch, WorkDir, target.name)) DosDelete(patch);
    }
}
