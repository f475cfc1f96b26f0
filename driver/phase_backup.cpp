// The backup: the installed version of every file the kit may touch goes to
// WorkDir before anything in the installation changes. The copies are what
// the patch phase reads, and the user's way back after the update.
#include "entries.h"
#include "files.h"
#include "install_mark.h"
#include "log.h"
#include "phases.h"

namespace {

// A link is backed up as a link to the same target, a directory as a
// directory: what the user needs to put the old tree back.
APIRET CopyEntry(const product::File& file, const RowPaths& files) {
    switch (file.before) {
        case product::Entry::kFile:
            return DosCopy(files.installed, files.working, DCPY_EXISTING);
        case product::Entry::kLink: {
            PathBuffer target;
            if (DosQueryLink(files.installed, target, kPathSize) != NO_ERROR) {
                return ERROR_FILE_NOT_FOUND;
            }
            return DosCreateLink(target, files.working);
        }
        case product::Entry::kDirectory:
            return MakeDirectory(files.working);
        case product::Entry::kNothing:
            break;
    }
    return ERROR_FILE_NOT_FOUND;
}

// Backs up one row's file and completes its line; 0 when the file exists
// but could not be copied. A backup left by an earlier run is removed first,
// so a file missing from the installation leaves no stale copy to be
// patched. But when an install was interrupted, its backups hold the old
// revisions that the installation may have lost: they are kept, and only
// files without one are backed up.
int BackUp(const KitRun& run, const PayloadFile& row, bool keepBackups) {
    RowPaths files;
    LogPrintf("\tBacking up %s....", row.name);
    if (!files.Compose(run, row.name)) return 0;
    if (keepBackups && !Holds(files.working, product::Entry::kNothing, {}, 0)) {
        LogPrintf("already backed up\n");
        return 1;
    }
    MakeDirectories(run.WorkDir, row.name);
    ClearFileAttributes(files.working);
    DosDelete(files.working);
    switch (CopyEntry(*row.file, files)) {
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
    for (const auto* rows : {&run.TargetFiles, &run.ScriptFiles}) {
        for (const PayloadFile& row : *rows) {
            if (BackUp(run, row, keepBackups) == 0) ok = 0;
        }
    }
    if (flush.Flush() != NO_ERROR) ok = 0;
    if (ok == 0) {
        LogPrintf("\nFatal Error.  Could not back up every file.  No %s files updated.\n",
                  run.Product.name.c_str());
    }
    return ok;
}
