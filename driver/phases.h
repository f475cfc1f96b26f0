// The phases of an update run and the routines that clean up after them.
// Each phase is called with (InstallDir, WorkDir), prints its own progress
// and errors, and returns 1 to go on or 0 to stop the run.
#pragma once

// Writes every patch the kit carries to PatchedDir as <base>.PAT and drops
// the rows that have none.
int ExportPatches(const char* InstallDir, const char* WorkDir);

// Takes a TargetFiles row out of the run and deletes its copy in dir.
void DropTarget(const char* dir, int row);

// Deletes the exported patch file of every row, dropped rows included.
void RemovePatchFiles(const char* InstallDir, const char* WorkDir);
