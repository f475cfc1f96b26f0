// The script install: the product's command scripts are carried whole, and
// each goes through PatchedDir into the installation.
#include <vector>

#include "log.h"
#include "payload.h"
#include "phases.h"
#include "place_file.h"
#include "tables.h"
#include "write_file.h"

namespace {

// One script as the first pass leaves it: how far it got, and where.
struct Script {
    enum Stage { kTooLong, kNotExported, kNotFound, kPlaced } stage;
    Placement placed{nullptr, NO_ERROR};
    std::string said;  // what the export said of a failure, held until listed
};

// Exports one script and puts it in place, silently. The exported copy
// serves this row alone, whatever became of it: a crashed run's successor
// exports it again, so it need not reach the disk.
Script Place(const KitPaths& paths, const PayloadFile& script) {
    RowPaths files;
    if (!files.Fit(paths, script.name)) return {Script::kTooLong, {nullptr, NO_ERROR}, {}};
    std::int32_t notFound = 0;
    if (ExportResource(script.id, files.patched, &notFound, false) == 0) {
        return {Script::kNotExported, {nullptr, NO_ERROR}, {}};
    }
    if (!PathExists(files.patched)) return {Script::kNotFound, {nullptr, NO_ERROR}, {}};
    ClearFileAttributes(files.installed);
    const Placement placed = PlaceFile(files.patched, files.installed);
    DosDelete(files.patched);
    return {Script::kPlaced, placed, {}};
}

// Lists one script once the batch is published; 0 for the one that failed,
// which ends the phase.
int Report(const KitPaths& paths, const PayloadFile& script, const Script& done) {
    RowPaths files;
    if (!files.Compose(paths, script.name)) return 0;
    if (done.stage == Script::kNotExported) {
        LogPrintf("%s", done.said.c_str());
        LogPrintf("Fatal Error.  Could not export file %s to directory %s.\n", script.name,
                  paths.WorkDir);
        return 0;
    }
    if (done.stage == Script::kNotFound) {
        LogPrintf("Fatal Error.  Could not find file %s in directory %s.\n", script.name,
                  paths.WorkDir);
        return 0;
    }
    LogPrintf("\tUpdating file [%s]....", script.name);
    const bool placed =
        done.placed.outcome != nullptr && DosQueryWriteResult(files.installed) == NO_ERROR;
    if (!placed) {
        LogPrintf("I/O error occurred\n");
        LogPrintf("Error.  Could not find copy or replace file %s.\n", script.name);
        return 0;
    }
    LogPrintf("%s", done.placed.outcome);
    return 1;
}

}  // namespace

// Which modules are in use is looked up once, by the caller, for this phase
// and the install. As in the install, every script is first written beside
// its installed file, up to the first failure; then all are flushed together
// and renamed in order; then the rows are listed as they went, each failure
// in the place where it happened.
int InstallScripts(const KitPaths& paths) {
    LogPrintf("Updating files....\n");
    std::vector<Script> done;
    const WriteBatch batch;
    for (const PayloadFile& script : ScriptFiles) {
        HoldLog(true);
        done.push_back(Place(paths, script));
        HoldLog(false);
        done.back().said = TakeHeldLog();
        if (done.back().stage != Script::kPlaced || done.back().placed.outcome == nullptr) break;
    }
    DosPublishWriteBatch(1);
    for (std::size_t row = 0; row < done.size(); ++row) {
        if (Report(paths, ScriptFiles[row], done[row]) == 0) return 0;
    }
    return 1;
}
