// The four paths of a file-table row, composed together so that a phase
// learns at once whether any of them would not fit a path buffer.
#pragma once

#include "kit.h"

struct RowPaths {
    PathBuffer installed;  // <InstallDir>/<name>
    PathBuffer working;    // <WorkDir>/<name>: the backup, which the patch reads
    PathBuffer patched;    // <WorkDir>/PATCHED/<name>: the updated file or exported script
    PathBuffer patch;      // <WorkDir>/PATCHED/<base>.PAT

    // Composes all four for the row's name. A path that would not fit is
    // reported and the result is false; the caller then fails its phase.
    bool Compose(const char* InstallDir, const char* WorkDir, const char* name);
};
