// The version check: nothing is changed unless every installed file to be
// patched is exactly the file its patch was made from.
#include "install_mark.h"
#include "kit_files.h"
#include "krx.h"
#include "log.h"
#include "payload.h"
#include "phases.h"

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

// A file that does not hold the old revision may be an interrupted run's
// finished work: then it holds exactly the updated revision, and the run's
// mark says so.
bool UpdatedBefore(const KitRun& run, const char* patch, const char* name, std::uint32_t crc) {
    if (!run.Mark.found) return false;
    KrxPatchInfo info{};
    info.StructSize = sizeof info;
    return KRX_ReadPatchInfo(patch, &info) == 1 && info.NewCrc == crc &&
           InstalledBefore(run, name, crc);
}

}  // namespace

int CheckVersions(KitRun& run) {
    LogPrintf("Checking file versions....\n");
    for (std::size_t row = 0; row < run.TargetFiles.size(); ++row) {
        const char* name = run.TargetFiles[row].name;
        if (run.TargetFiles[row].id == 0) {
            LogPrintf("\tChecking %s....no patch necessary\n", name);
            continue;
        }
        LogPrintf("\tChecking %s....", name);
        RowPaths files;
        if (!files.Compose(run, name)) return 0;

        // The header is read first: a patch that cannot be read fails the
        // run even when its file is not installed.
        KrxHeaderInfo header{};
        const std::int16_t status = KRX_ReadHead(files.patch, &header);
        if (status != 1) {
            LogPrintf("read error occurred\n");
            LogPrintf("\nError, KRX_ReadHead() %d, %s, error '%s'\n", status, files.patch,
                      HeaderErrorText(status));
            return 0;
        }
        if (!PathExists(files.installed)) {
            LogPrintf("file not processed\n");
            run.DropTarget(row);
            continue;
        }
        // An installed file that cannot be read has the CRC 0 and so fails
        // here like any other wrong revision; so does anything that is not a
        // regular file, which is never read (a FIFO could hold the kit).
        const std::uint32_t crc = IsRegularFile(files.installed) ? KRX_FileCrc(files.installed) : 0;
        if (crc == header.OldCrc) {
            LogPrintf("OK\n");
        } else if (UpdatedBefore(run, files.patch, name, crc)) {
            LogPrintf("already updated\n");
            run.TargetDone[row] = true;
        } else {
            ReportWrongRevision(run, name);
            return 0;
        }
    }
    return 1;
}
