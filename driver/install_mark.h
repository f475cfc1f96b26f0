// The mark of an install under way. The install phase replaces the installed
// files one at a time, so a run that is killed or loses power in the middle
// leaves a mix of old and new files. The mark, written durably before the
// first installed file changes, lets the next run of the same kit tell its
// own finished work from a wrong revision: the files it names with their
// updated CRC-32 are taken as done, and the backups, which hold the old
// revisions, are kept as they are.
#pragma once

#include <cstdint>

#include "paths.h"

// Writes <WorkDir>/INSTALLING, naming every row that this run installs with
// the CRC-32 of its updated file. Returns 1 when it is on disk; a failure is
// reported, and the install must then not start.
int WriteInstallMark(const KitPaths& paths);

// Removes the mark: the run ended in a way that no later run has to finish.
void RemoveInstallMark(const KitPaths& paths);

// True when an interrupted run left its mark in WorkDir.
bool InstallInterrupted(const KitPaths& paths);

// True when the interrupted run's mark names the file with exactly this
// updated CRC-32, i.e. the file is that run's finished work.
bool InstalledBefore(const KitPaths& paths, const char* name, std::uint32_t newCrc);
