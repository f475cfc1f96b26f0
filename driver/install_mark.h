// The mark of an install under way. The install phase replaces the installed
// files one at a time, so a run that is killed, loses power, or fails in the
// middle leaves a mix of old and new files. The mark, written durably before
// the first installed file changes, lets the next run of the same kit tell
// its own finished work from a wrong revision: the files it names with their
// updated CRC-32 are taken as done, and the backups, which hold the old
// revisions, are kept as they are. It goes only once the whole update is in
// place.
#pragma once

#include <cstdint>

#include "paths.h"

// Writes <WorkDir>/INSTALLING, naming every row that this run installs with
// the CRC-32 of its updated file. Returns 1 when it is on disk; a failure is
// reported, and the install must then not start.
int WriteInstallMark(const KitRun& run);

// Removes the mark: the update is whole.
void RemoveInstallMark(const KitRun& run);

// Reads the mark an earlier run left into run.Mark, once per run, before
// anything looks at it; a mark found means that run stopped in its install.
// The mark holds only file names of the table and CRC-32s, and is read with
// a bound on its size: returns 1 (no mark, or one read), or 0 with the
// reason reported when the file there is not a mark this kit wrote.
int ReadInstallMark(KitRun& run);

// True when the mark read names the file with exactly this updated CRC-32,
// i.e. the file is that run's finished work.
bool InstalledBefore(const KitRun& run, const char* name, std::uint32_t newCrc);

// True when every file the mark read names holds its updated content: the
// earlier run got through the install of the files and stopped among its
// scripts.
bool MarkedFilesInstalled(const KitRun& run);
