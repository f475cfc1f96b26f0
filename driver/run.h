// The kit's run, from the command line to the exit code.
#pragma once

#include "paths.h"

// Runs the kit for the product it carries, with the program's arguments, and
// returns the exit code: 0 when the update was applied or the user declined
// it, 1 otherwise.
int RunKit(const product::Product& product, int argc, char** argv);

// Says that a directory or file of the tree the kit works in can be changed
// by another user (owner), and that nothing was updated.
void ReportStrangerCanChange(const KitRun& run, const char* kind, const char* path,
                             const char* owner);

// The part of the run after the patches are exported (run_update.cpp): the
// remaining phases, the closing texts and the clean-up. Returns 1 when the
// installation was updated, else 0.
int ApplyUpdate(KitRun& run);

// The clean-up after a run: what the run wrote into PatchedDir for its own
// use goes; the backups in WorkDir stay.

// Deletes the exported patch file of every row, dropped rows included.
void RemovePatchFiles(const KitRun& run);

// After a successful run: deletes the updated files from PatchedDir.
void RemovePatchedCopies(const KitRun& run);
