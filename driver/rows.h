// The rows of the file tables in one run. A phase drops a row it has nothing
// to do for (id 0), and the version check marks the rows that an interrupted
// run already installed; later phases pass over both.
#pragma once

#include "paths.h"
#include "tables.h"

// Takes a TargetFiles row out of the run and deletes its copy in WorkDir, so
// that no stale backup of a file the run leaves alone is patched later.
void DropTarget(const KitPaths& paths, int row);

// The rows whose installed file an interrupted run of this kit already
// updated: they keep their backups and are neither patched nor installed.
extern bool TargetDone[TargetCount];
