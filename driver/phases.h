// The phases of an update run, one source each (phase_*.cpp). Each phase is
// called with the run, prints its own progress and errors, and returns 1 to
// go on or 0 to stop the run. Only the export and the version check change
// the run: they drop rows, and mark those already done.
#pragma once

#include <cstdint>

#include "files.h"
#include "paths.h"

// Writes every patch the kit carries to PatchedDir as <base>.PAT and drops
// the rows that have none.
int ExportPatches(KitRun& run);

// Proves that every installed file to be patched is the revision its patch
// was made from; drops the rows whose file is not installed, and marks as
// done those that an interrupted run already updated.
int CheckVersions(KitRun& run);

// Copies every target file and script from InstallDir into WorkDir. Fails,
// after listing every row, when an installed file could not be copied.
int BackupFiles(const KitRun& run);

// Rebuilds each updated file in PatchedDir from its backup in WorkDir.
int PatchFiles(const KitRun& run);

// The engine's progress callback while a file is patched: one dot, on the
// console only.
void ShowProgressDot();

// How many blocks apart the dots are: a tenth of the patch's blocks, plus
// one, so that a file gets at most ten dots and the interval is never 0.
std::int16_t ProgressInterval(std::uint32_t blockCount);

// Puts each updated file into InstallDir, replacing modules in use.
int InstallFiles(const KitRun& run);

// Writes each carried script to PatchedDir and from there into InstallDir.
int InstallScripts(const KitRun& run);

// The end of a phase that installs: 1 once the installation directory holds
// every name it put there on disk; 0, reported, when it could not be made to.
int FlushInstallation(DirectoryFlush& flush);

// After a failed install: writes TREVIK1.CMD into InstallDir, which copies
// the updated files into place after a restart. Returns 1 when the whole
// file was written; a failure has been reported.
int WriteFallbackScript(const KitRun& run);

// After a successful install: deletes a TREVIK1.CMD that an earlier failed
// run left, since it would now copy stale files over the installed ones.
void RemoveFallbackScript(const KitRun& run);
