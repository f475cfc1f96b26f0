// The version check: nothing is changed unless every installed file to be
// patched is exactly the file its patch was made from, and every other path
// the kit changes holds what the product's old version had there.
#include "entries.h"
#include "install_mark.h"
#include "kit_files.h"
#include "krx.h"
#include "log.h"
#include "payload.h"
#include "phases.h"
#include "run.h"

namespace {

void ReportWrongRevision(const KitRun& run, const char* name) {
    const char* product = run.Product.name.c_str();
    LogPrintf("difference error occurred\n");
    LogPrintf("\a\n\nAn unrecoverable error occurred.\n\n");
    LogPrintf("The file '%s' is not the proper revision.\n", name);
    LogPrintf("The proper version of %s is not installed to apply this trevik.\n\n", product);
    LogPrintf(
        "If you have previously applied any private fixes for %s,\n"
        "you must restore the previous versions of files before proceeding.\n\n",
        product);
}

// What a row's path holds against what the product had there and will have.
enum class Found { kOld, kUpdated, kMissing, kWrong };

// The CRC-32 of the file the patch makes, read from the patch only where a
// row needs it: the header read for the check does not give it.
std::uint32_t NewCrcOf(const char* patch) {
    KrxPatchInfo info{};
    info.StructSize = sizeof info;
    return KRX_ReadPatchInfo(patch, &info) == 1 ? info.NewCrc : 0;
}

// A file that does not hold the old revision may be an interrupted run's
// finished work: then it holds exactly the updated revision, and the run's
// mark says so.
bool UpdatedBefore(const KitRun& run, const RowPaths& files, const char* name, std::uint32_t crc) {
    return run.Mark.found && NewCrcOf(files.patch) == crc && InstalledBefore(run, name, crc);
}

// A file patched from its old revision, as the product's every file was
// before whole trees: the installed file is read for what it names (a
// module may be installed as a link to its file). An installed file that
// cannot be read has the CRC 0 and so fails like any other wrong revision;
// so does anything that is not a regular file, which is never read (a FIFO
// could hold the kit).
Found JudgePatched(const KitRun& run, const RowPaths& files, const char* name,
                   std::uint32_t oldCrc) {
    if (!PathExists(files.installed)) return Found::kMissing;
    const std::uint32_t crc = IsRegularFile(files.installed) ? KRX_FileCrc(files.installed) : 0;
    if (crc == oldCrc) return Found::kOld;
    return UpdatedBefore(run, files, name, crc) ? Found::kUpdated : Found::kWrong;
}

// Any other row: what its path holds is judged as it is, never followed. A
// path that already holds what the update leaves there counts as done, mark
// or no mark: an added file with the new content, a removed one gone.
Found JudgeEntry(const product::File& file, const RowPaths& files) {
    const char* installed = files.installed;
    if (Holds(installed, file.before, file.oldLink, file.oldCrc)) return Found::kOld;
    const std::uint32_t newCrc = product::MadeByPatch(file) ? NewCrcOf(files.patch) : 0;
    if (Holds(installed, file.after, file.newLink, newCrc)) return Found::kUpdated;
    return Holds(installed, product::Entry::kNothing, {}, 0) ? Found::kMissing : Found::kWrong;
}

// Reads the row's patch header first, so that a patch that cannot be read
// fails the run even when its file is not installed.
bool ReadPatch(const RowPaths& files, KrxHeaderInfo& header) {
    const std::int16_t status = KRX_ReadHead(files.patch, &header);
    if (status != 1) {
        LogPrintf("read error occurred\n");
        LogPrintf("\nError, KRX_ReadHead() %d, %s, error '%s'\n", status, files.patch,
                  HeaderErrorText(status));
        return false;
    }
    return true;
}

}  // namespace

int CheckVersions(KitRun& run) {
    LogPrintf("Checking file versions....\n");
    for (std::size_t row = 0; row < run.TargetFiles.size(); ++row) {
        const PayloadFile& target = run.TargetFiles[row];
        const char* name = target.name;
        if (target.dropped) {
            LogPrintf("\tChecking %s....no patch necessary\n", name);
            continue;
        }
        LogPrintf("\tChecking %s....", name);
        RowPaths files;
        if (!files.Compose(run, name)) return 0;
        if (const Way way = CheckWay(run, name); way.fault != Way::kSound) {
            LogPrintf("path error occurred\n");
            if (way.fault == Way::kStranger) {
                ReportStrangerCanChange(run, "directory", way.directory, way.owner);
            } else {
                LogPrintf(
                    "\nFatal error.  The path of %s leads through %s, which is not a directory.\n"
                    "No %s files updated.\n",
                    name, way.directory, run.Product.name.c_str());
            }
            return 0;
        }
        const product::File& file = *target.file;
        KrxHeaderInfo header{};
        if (product::MadeByPatch(file) && !ReadPatch(files, header)) return 0;
        const bool patched =
            file.before == product::Entry::kFile && file.after == product::Entry::kFile;
        switch (patched ? JudgePatched(run, files, name, header.OldCrc) : JudgeEntry(file, files)) {
            case Found::kOld:
                LogPrintf("OK\n");
                break;
            case Found::kUpdated:
                LogPrintf("already updated\n");
                run.TargetDone[row] = true;
                break;
            case Found::kMissing:
                LogPrintf("file not processed\n");
                run.DropTarget(row);
                break;
            case Found::kWrong:
                ReportWrongRevision(run, name);
                return 0;
        }
    }
    return 1;
}
