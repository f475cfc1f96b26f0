// The kit's paths. Every path lives in a fixed buffer and is formed by
// formatted printing; one that would not fit is never cut short. The run's
// three directories are made once, and every phase forms its rows' paths
// from them.
#pragma once

#include <cstddef>
#include <string>

#include "kit.h"

// Formats a path into out. A path that does not fit is never cut short: out
// is left empty and the result is false.
bool FormatPath(PathBuffer& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when anything, file or directory, exists at path.
bool PathExists(const char* path);

// Fills the run's WorkDir, PatchedDir and LogPath for its InstallDir; false when a
// path would not fit (FindInstallDir refuses such a directory first).
bool MakeRunPaths(KitRun& run);

// The longest InstallDir for which every path the kit derives from it fits
// in a path buffer.
std::size_t MaxInstallDirLength(const product::Product& product);

// The four paths of a file-table row, composed together so that a phase
// learns at once whether any of them would not fit a path buffer.
struct RowPaths {
    PathBuffer installed;  // <InstallDir>/<name>
    PathBuffer working;    // <WorkDir>/<name>: the backup, which the patch reads
    PathBuffer patched;    // <PatchedDir>/<name>: the updated file or exported script
    PathBuffer patch;      // <PatchedDir>/<base>.PAT (product::PatchName)

    // Composes all four for the row's name. A path that would not fit is
    // reported and the result is false; the caller then fails its phase.
    bool Compose(const KitRun& run, const char* name);
};

// "<PatchedDir>/<base>.PAT" (product::PatchName): a row's exported patch,
// without the report that RowPaths gives; false when it would not fit.
bool PatchFilePath(PathBuffer& out, const KitRun& run, const char* name);
