// The install phase: the updated files go from PatchedDir into the
// installation, replacing modules that running programs have loaded; the
// product's removed files go, and its links and directories are made.
#include "entries.h"
#include "files.h"
#include "log.h"
#include "phases.h"

namespace {

// A failure to change the installation: what failed with its error, and
// what could not be done to the path.
int ReportFailure(APIRET error, const char* kind, const char* action, const char* path) {
    LogPrintf("%s error (%ld) occurred\n", kind, static_cast<long>(error));
    LogPrintf("\nFatal Error.  Could not %s %s.\n", action, path);
    return 0;
}

// The permission bits the product gives the file or directory: set by the
// kit alone, never taken from a file found in the installation.
int SetMode(const product::File& file, const char* path) {
    if (file.mode == product::kKeepMode) return 1;
    const APIRET error = DosSetPathMode(path, file.mode);
    return error == NO_ERROR ? 1 : ReportFailure(error, "mode", "update", path);
}

// Puts one row's updated file in place and completes its line; 0 when it
// could be neither copied nor replaced. The updated file is made ordinary,
// not the installed one: a read-only installed module stays read-only after
// its replacement, unless the product gives its files their modes.
int Install(const PayloadFile& row, const RowPaths& files) {
    ClearFileAttributes(files.patched);
    const Placement placed = PlaceFile(files.patched, files.installed);
    if (placed.outcome == nullptr)
        return ReportFailure(placed.replaceError, "replace", "copy or replace file",
                             files.installed);
    if (!SetMode(*row.file, files.installed)) return 0;
    LogPrintf("%s", placed.outcome);
    return 1;
}

// Removes what the product no longer has there. A directory that still
// holds files the product does not know of is kept, and said so: they are
// the user's.
int Remove(const PayloadFile& row, const RowPaths& files) {
    const bool directory = row.file->before == product::Entry::kDirectory;
    const APIRET error = directory ? DosDeleteDir(files.installed) : DosDelete(files.installed);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == NO_ERROR) {
        LogPrintf("Deleted\n");
        return 1;
    }
    if (directory && error == ERROR_ACCESS_DENIED &&
        Holds(files.installed, product::Entry::kDirectory, {}, 0)) {
        LogPrintf("kept, not empty\n");
        return 1;
    }
    return ReportFailure(error, "delete", "update", files.installed);
}

int MakeLink(const PayloadFile& row, const RowPaths& files) {
    const APIRET error = DosCreateLink(row.file->newLink.c_str(), files.installed);
    if (error != NO_ERROR) return ReportFailure(error, "link", "update", files.installed);
    LogPrintf("OK\n");
    return 1;
}

int InstallDirectory(const PayloadFile& row, const RowPaths& files) {
    if (const APIRET error = MakeDirectory(files.installed); error != NO_ERROR) {
        return ReportFailure(error, "directory", "update", files.installed);
    }
    if (!SetMode(*row.file, files.installed)) return 0;
    LogPrintf("OK\n");
    return 1;
}

int Update(const KitRun& run, const PayloadFile& row) {
    RowPaths files;
    if (!files.Compose(run, row.name)) return 0;
    LogPrintf("\tUpdating %s....", row.name);
    MakeDirectories(run.InstallDir, row.name);
    switch (row.file->after) {
        case product::Entry::kFile:
            return Install(row, files);
        case product::Entry::kNothing:
            return Remove(row, files);
        case product::Entry::kLink:
            return MakeLink(row, files);
        case product::Entry::kDirectory:
            return InstallDirectory(row, files);
    }
    return 0;
}

}  // namespace

// Rows installed before a failure stay installed: the fallback batch file
// copies every row again, and copying a file twice is harmless. Which
// modules are in use is looked up once, by the caller, for this phase and
// the scripts'. Each row says "OK" or "Replaced" once its file is in place
// and on disk; the installation directory, which holds the names, is
// flushed once, when the phase ends.
int InstallFiles(const KitRun& run) {
    LogPrintf("Updating files....\n");
    DirectoryFlush flush;
    for (std::size_t row = 0; row < run.TargetFiles.size(); ++row) {
        const PayloadFile& target = run.TargetFiles[row];
        if (target.dropped) {
            LogPrintf("\tUpdating %s....no patch necessary\n", target.name);
        } else if (run.TargetDone[row]) {
            LogPrintf("\tUpdating %s....already updated\n", target.name);
        } else if (Update(run, target) == 0) {
            return 0;
        }
    }
    return FlushInstallation(flush);
}

int FlushInstallation(DirectoryFlush& flush) {
    if (flush.Flush() == NO_ERROR) return 1;
    LogPrintf("\nFatal Error.  The updated files could not be written to disk.\n");
    return 0;
}
