/*
 * Drops a target row by zeroing its id and deleting its WorkDir backup.
 */
#include "rows.h"

bool TargetDone[TargetCount] = {};

void DropTarget(const KitPaths& paths, int row) {
    TargetFiles[row].id = 0;
    PathBuffer copy;
    if (FormatPath(copy, "%s/%s", paths.WorkDir, TargetFiles[row].name)) DosDelete(copy);
}
