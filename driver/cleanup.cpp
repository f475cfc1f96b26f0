#include "cleanup.h"

#include "tables.h"

// Every row is walked, dropped ones too: deleting a file that was never made
// fails silently, and that costs less than tracking which rows made one.
void RemovePatchFiles(const KitPaths& paths) {
    for (const PayloadFile& row : TargetFiles) {
        PathBuffer patch;
        if (PatchFilePath(patch, paths, row.name)) DosDelete(patch);
    }
}

void RemovePatchedCopies(const KitPaths& paths) {
    for (const PayloadFile& row : TargetFiles) {
        PathBuffer copy;
        if (FormatPath(copy, "%s/%s", paths.PatchedDir, row.name)) DosDelete(copy);
    }
}
