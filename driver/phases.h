// The phases of an update run and the routines that clean up after them.
// Each phase is called with (InstallDir, WorkDir), prints its own progress
// and errors, and returns 1 to go on or 0 to stop the run.
#pragma once

#include <cstdint>

#include "os2.h"

// Writes every patch the kit carries to PatchedDir as <base>.PAT and drops
// the rows that have none.
int ExportPatches(const char* InstallDir, const char* WorkDir);

// Takes a TargetFiles row out of the run and deletes its copy in dir.
void DropTarget(const char* dir, int row);

// Deletes the exported patch file of every row, dropped rows included.
void RemovePatchFiles(const char* InstallDir, const char* WorkDir);

// Proves that every installed file to be patched is the revision its patch
// was made from; drops the rows whose file is not installed.
int CheckVersions(const char* InstallDir, const char* WorkDir);

// Copies every target file and script from InstallDir into WorkDir. Fails,
// after listing every row, when an installed file could not be copied.
int BackupFiles(const char* InstallDir, const char* WorkDir);

// Makes path an ordinary file: not read-only, hidden or system. Returns the
// result of setting the attributes; callers do not need it.
APIRET ClearFileAttributes(const char* path);

// Rebuilds each updated file in PatchedDir from its backup in WorkDir.
int PatchFiles(const char* InstallDir, const char* WorkDir);

// The engine's progress callback while a file is patched: one dot, on the
// console only.
void ShowProgressDot();

// How many blocks apart the dots are: a tenth of the patch's blocks, plus
// one, so that a file gets at most ten dots and the interval is never 0.
std::int16_t ProgressInterval(std::uint32_t blockCount);

// Puts each updated file into InstallDir, replacing modules in use.
int InstallFiles(const char* InstallDir, const char* WorkDir);

// Writes each carried script to PatchedDir and from there into InstallDir.
int InstallScripts(const char* InstallDir, const char* WorkDir);

// After a failed install: writes TREVIK1.CMD into InstallDir, which copies
// the updated files into place after a restart. Returns 1 when the whole
// file was written; a failure has been reported.
int WriteFallbackScript(const char* InstallDir, const char* WorkDir);

// After a successful install: deletes a TREVIK1.CMD that an earlier failed
// run left, since it would now copy stale files over the installed ones.
void RemoveFallbackScript(const char* InstallDir);

// After a successful run: deletes the updated files from PatchedDir.
void RemovePatchedCopies(const char* InstallDir, const char* WorkDir);
