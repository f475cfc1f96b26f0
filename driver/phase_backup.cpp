// The backup: the installed version of every file the kit may touch goes to
// WorkDir before anything in the installation changes. The copies are what
// the patch phase reads, and the user's way back after the update.
#include <span>

#include "install_mark.h"
#include "log.h"
#include "phases.h"
#include "place_file.h"
#include "tables.h"

namespace {

// Backs up one row's file; 0 when it exists but could not be copied. A
// backup left by an earlier run is removed first, so a file missing from the
// installation leaves no stale copy to be patched. But when an install was
// interrupted, its backups hold the old revisions that the installation may
// have lost: they are kept, and only files without one are backed up.
int BackUp(const KitPaths& paths, const char* name, bool keepBackups) {
    RowPaths files;
    LogPrintf("\tBacking up %s....", name);
    if (!files.Compose(paths, name)) return 0;
    if (keepBackups && PathExists(files.working)) {
        LogPrintf("already backed up\n");
        return 1;
    }
    ClearFileAttributes(files.working);
    DosDelete(files.working);
    switch (DosCopy(files.installed, files.working, DCPY_EXISTING)) {
        case NO_ERROR:
            LogPrintf("OK\n");
            return 1;
        case ERROR_FILE_NOT_FOUND:
            LogPrintf("not found\n");
            return 1;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            LogPrintf("failed, the disk is full\n");
            return 0;
        default:
            LogPrintf("failed\n");
            return 0;
    }
}

int BackUpAll(const KitPaths& paths, std::span<const PayloadFile> rows) {
    const bool keepBackups = InstallInterrupted(paths);
    int ok = 1;
    for (const PayloadFile& row : rows) {
        if (BackUp(paths, row.name, keepBackups) == 0) ok = 0;
    }
    return ok;
}

}  // namespace

// Every row is listed whatever happens to the others, so the user sees all
// that could not be saved. But an installed file without its backup must not
// be overwritten: the run stops before anything in the installation changes.
int BackupFiles(const KitPaths& paths) {
    LogPrintf("Backing up current files....\n");
    const int targets = BackUpAll(paths, TargetFiles);
    const int scripts = BackUpAll(paths, ScriptFiles);
    if (targets == 0 || scripts == 0) {
        LogPrintf("\nFatal Error.  Could not back up every file.  No Vantrel files updated.\n");
        return 0;
    }
    return 1;
}
