// The backup: the installed version of every file the kit may touch goes to
// WorkDir before anything in the installation changes. The copies are what
// the patch phase reads, and the user's way back after the update.
#include <vector>

#include "install_mark.h"
#include "log.h"
#include "phases.h"
#include "place_file.h"
#include "tables.h"
#include "write_file.h"

namespace {

// One row's backup as the first pass leaves it: kept from an interrupted
// install, or the copy's result.
struct Backup {
    bool kept = false;
    APIRET copied = NO_ERROR;
};

// Backs up one row's file, silently. A backup left by an earlier run is
// removed first, so a file missing from the installation leaves no stale copy
// to be patched. But when an install was interrupted, its backups hold the
// old revisions that the installation may have lost: they are kept, and only
// files without one are backed up.
Backup BackUp(const KitPaths& paths, const char* name, bool keepBackups) {
    RowPaths files;
    Backup backup;
    if (!files.Fit(paths, name)) return backup;  // reported when the row is listed
    if (keepBackups && PathExists(files.working)) {
        backup.kept = true;
        return backup;
    }
    ClearFileAttributes(files.working);
    DosDelete(files.working);
    backup.copied = DosCopy(files.installed, files.working, DCPY_EXISTING);
    return backup;
}

// Lists one row's backup once the batch is published; 0 when the file exists
// but could not be copied.
int Report(const KitPaths& paths, const char* name, const Backup& backup) {
    RowPaths files;
    LogPrintf("\tBacking up %s....", name);
    if (!files.Compose(paths, name)) return 0;
    if (backup.kept) {
        LogPrintf("already backed up\n");
        return 1;
    }
    APIRET rc = backup.copied;
    if (rc == NO_ERROR) rc = DosQueryWriteResult(files.working);
    switch (rc) {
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
// The copies are made to last together, before any row is listed: a row says
// "OK" only once its backup is on disk under its name.
int BackupFiles(const KitPaths& paths) {
    LogPrintf("Backing up current files....\n");
    const bool keepBackups = InstallInterrupted(paths);
    std::vector<Backup> backups;
    int targets = 1;
    int scripts = 1;
    {
        const WriteBatch batch;
        for (const PayloadFile& row : TargetFiles) {
            backups.push_back(BackUp(paths, row.name, keepBackups));
        }
        for (const PayloadFile& row : ScriptFiles) {
            backups.push_back(BackUp(paths, row.name, keepBackups));
        }
        DosPublishWriteBatch(0);
        std::size_t next = 0;
        for (const PayloadFile& row : TargetFiles) {
            if (Report(paths, row.name, backups[next++]) == 0) targets = 0;
        }
        for (const PayloadFile& row : ScriptFiles) {
            if (Report(paths, row.name, backups[next++]) == 0) scripts = 0;
        }
    }
    if (targets == 0 || scripts == 0) {
        LogPrintf("\nFatal Error.  Could not back up every file.  No Vantrel files updated.\n");
        return 0;
    }
    return 1;
}
