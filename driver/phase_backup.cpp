// The backup: the installed version of every file the kit may touch goes to
// WorkDir before anything in the installation changes. The copies are what
// the patch phase reads, and the user's way back after the update.
#include "files.h"
#include "install_mark.h"
#include "log.h"
#include "phases.h"

namespace {

// Backs up one row's file and completes its line; 0 when the file exists
// but could not be copied. A backup left by an earlier run is removed first,
// so a file missing from the installation leaves no stale copy to be
// patched. But when an install was interrupted, its backups hold the old
// revisions that the installation may have lost: they are kept, and only
// files without one are backed up.
int BackUp(const KitRun& run, const char* name, bool keepBackups) {
    RowPaths files;
    LogPrintf("\tBacking up %s....", name);
    if (!files.Compose(run, name)) return 0;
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

}  // namespace

// Every row is listed whatever happens to the others, so the user sees all
// that could not be saved. But an installed file without its backup must not
// be overwritten: the run stops before anything in the installation changes.
// Each row says "OK" once its copy is on disk under its name; the directory
// that holds the names is flushed once, before the phase ends.
int BackupFiles(const KitRun& run) {
    LogPrintf("Backing up current files....\n");
    const bool keepBackups = run.Mark.found;
    DirectoryFlush flush;
    int ok = 1;
    for (const PayloadFile& row : run.TargetFiles) {
        if (BackUp(run, row.name, keepBackups) == 0) ok = 0;
    }
    for (const PayloadFile& row : run.ScriptFiles) {
        if (BackUp(run, row.name, keepBackups) == 0) ok = 0;
    }
    if (flush.Flush() != NO_ERROR) ok = 0;
    if (ok == 0) {
        LogPrintf("\nFatal Error.  Could not back up every file.  No %s files updated.\n",
                  run.Product.name.c_str());
    }
    return ok;
}
