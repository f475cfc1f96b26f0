// The install phase: the updated files go from PatchedDir into the
// installation, replacing modules that running programs have loaded.
#include "files.h"
#include "log.h"
#include "phases.h"

namespace {

// Puts one row's updated file in place and completes its line; 0 when it
// could be neither copied nor replaced. The updated file is made ordinary,
// not the installed one: a read-only installed module stays read-only after
// its replacement.
int Install(const KitRun& run, const char* name) {
    RowPaths files;
    if (!files.Compose(run, name)) return 0;
    LogPrintf("\tUpdating %s....", name);
    ClearFileAttributes(files.patched);
    const Placement placed = PlaceFile(files.patched, files.installed);
    if (placed.outcome == nullptr) {
        LogPrintf("replace error (%ld) occurred\n", static_cast<long>(placed.replaceError));
        LogPrintf("\nFatal Error.  Could not copy or replace file %s.\n", files.installed);
        return 0;
    }
    LogPrintf("%s", placed.outcome);
    return 1;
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
        const char* name = run.TargetFiles[row].name;
        if (run.TargetFiles[row].id == 0) {
            LogPrintf("\tUpdating %s....no patch necessary\n", name);
        } else if (run.TargetDone[row]) {
            LogPrintf("\tUpdating %s....already updated\n", name);
        } else if (Install(run, name) == 0) {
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
