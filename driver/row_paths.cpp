#include "row_paths.h"

#include "file_names.h"
#include "log.h"

// The entry point refuses an InstallDir too long for these paths, so a run
// never meets this failure; a phase called on its own still must not cut a
// path short.
bool RowPaths::Compose(const char* InstallDir, const char* WorkDir, const char* name) {
    const bool fit = FileInDirPath(installed, InstallDir, name) &&
                     FileInDirPath(working, WorkDir, name) &&
                     PatchedCopyPath(patched, WorkDir, name) && PatchFilePath(patch, WorkDir, name);
    if (!fit) LogPrintf("\nFatal Error.  The paths for file %s are too long.\n", name);
    return fit;
}
