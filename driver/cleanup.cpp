#include "cleanup.h"

#include "tables.h"

// Every row is walked, dropped ones too: deleting a file that was never made
// fails silently, and that costs less than tracking which rows made one.
void RemovePatchFiles(const KitRun& run) {
    for (const PayloadFile& row : TargetFiles) {
        PathBuffer patch;
        if (PatchFilePath(patch, run, row.name)) DosDelete(patch);
    }
}

void RemovePatchedCopies(const KitRun& run) {
    for (const PayloadFile& row : TargetFiles) {
        PathBuffer copy;
        if (FormatPath(copy, "%s/%s", run.PatchedDir, row.name)) DosDelete(copy);
    }
}
