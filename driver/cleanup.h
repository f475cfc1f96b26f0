// The clean-up after a run: what the run wrote into PatchedDir for its own
// use goes; the backups in WorkDir stay.
#pragma once

#include "paths.h"

// Deletes the exported patch file of every row, dropped rows included.
void RemovePatchFiles(const KitRun& run);

// After a successful run: deletes the updated files from PatchedDir.
void RemovePatchedCopies(const KitRun& run);
