// The install phase: the updated files go from PatchedDir into the
// installation, replacing modules that running programs have loaded.
#include <vector>

#include "log.h"
#include "phases.h"
#include "place_file.h"
#include "rows.h"
#include "write_file.h"

namespace {

// One row as the first pass leaves it.
struct Install {
    int row;
    Placement placed;
};

// Puts one row's updated file in place, silently; false when it could be
// neither copied nor replaced. The updated file is made ordinary, not the
// installed one: a read-only installed module stays read-only after its
// replacement.
bool Place(const KitPaths& paths, int row, std::vector<Install>& done) {
    RowPaths files;
    if (!files.Fit(paths, TargetFiles[row].name)) return false;  // reported when listed
    ClearFileAttributes(files.patched);
    done.push_back({row, PlaceFile(files.patched, files.installed)});
    return done.back().placed.outcome != nullptr;
}

// Lists one placed row once the batch is published; 0 for the row that
// failed, which ends the phase.
int Report(const KitPaths& paths, const Install& install) {
    const char* name = TargetFiles[install.row].name;
    RowPaths files;
    if (!files.Compose(paths, name)) return 0;
    LogPrintf("\tUpdating %s....", name);
    Placement placed = install.placed;
    if (placed.outcome != nullptr) {
        const APIRET rc = DosQueryWriteResult(files.installed);
        if (rc != NO_ERROR) placed = {nullptr, rc};
    }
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
// the scripts'.
//
// Every updated file is first written beside its installed file, up to the
// first that cannot be; then all are flushed together and renamed in order,
// the first failure stopping the renames; then the rows are listed as the
// renames went. Nothing installed changes before the flush, and a row says
// "OK" or "Replaced" only once its file is in place for good.
int InstallFiles(const KitPaths& paths) {
    LogPrintf("Updating files....\n");
    std::vector<Install> placed;
    const WriteBatch batch;
    for (int row = 0; row < TargetCount; ++row) {
        if (TargetFiles[row].id == 0 || TargetDone[row]) continue;
        if (!Place(paths, row, placed)) break;
    }
    DosPublishWriteBatch(1);
    std::size_t next = 0;
    for (int listed = 0; listed < TargetCount; ++listed) {
        const char* name = TargetFiles[listed].name;
        if (TargetFiles[listed].id == 0) {
            LogPrintf("\tUpdating %s....no patch necessary\n", name);
        } else if (TargetDone[listed]) {
            LogPrintf("\tUpdating %s....already updated\n", name);
        } else if (next == placed.size()) {
            // The row whose paths did not fit.
            RowPaths files;
            files.Compose(paths, name);
            return 0;
        } else if (Report(paths, placed[next++]) == 0) {
            return 0;
        }
    }
    return 1;
}
