// The patch phase: each updated file is rebuilt in PatchedDir from the
// backup in WorkDir. The installation itself is never touched here.
#include <algorithm>
#include <cstdio>

#include "krx.h"
#include "log.h"
#include "payload.h"
#include "phases.h"

namespace {

// The file named is always the patch, whatever failed.
void ReportFailure(const char* kind, int status, const char* patch, const char* text) {
    LogPrintf(
        "\nFatal Error.  %s error information:\n\tError code: %d\n\tFile: %s\n\tError "
        "text: %s\n\n",
        kind, status, patch, text);
}

// The engine writes the updated file at its own name and proves it by its
// CRC-32 before the row says "OK"; a file that a killed run left half
// written is deleted before the next apply and never passes that proof. A
// failed rebuild stays as the engine left it, for a look at what went wrong.
// Nothing waits for the disk here: the install copies from these files while
// they are still in memory, and the fallback batch file, the one reader
// after a restart, has them flushed before it is written. A file made from
// nothing is patched from no file at all.
int PatchRow(const KitRun& run, const PayloadFile& row) {
    const char* name = row.name;
    RowPaths files;
    if (!files.Compose(run, name)) return 0;
    LogPrintf("\tPatching %s....", name);
    KrxHeaderInfo header{};
    const std::int16_t read = KRX_ReadHead(files.patch, &header);
    if (read != 1) {
        LogPrintf("read error occurred\n");
        ReportFailure("Read patch", read, files.patch, HeaderErrorText(read));
        return 0;
    }
    KRX_SetProgress(ShowProgressDot, ProgressInterval(header.BlockCount));
    // A result left by an earlier run must never pass for this run's.
    DosDelete(files.patched);
    const std::int16_t status = KRX_PatchFile(
        files.patch, product::MadeFromNothing(*row.file) ? nullptr : files.working, files.patched);
    if (status == KRX_ALREADY_PATCHED) {
        LogPrintf("fix already applied!\n");
        return 1;
    }
    if (status != KRX_OK) {
        LogPrintf("patch error occurred\n");
        ReportFailure("Patch file", status, files.patch, KRX_LastErrorText());
        return 0;
    }
    LogPrintf("OK\n");
    return 1;
}

}  // namespace

int PatchFiles(const KitRun& run) {
    LogPrintf("Patching files....\n");
    for (std::size_t row = 0; row < run.TargetFiles.size(); ++row) {
        const PayloadFile& target = run.TargetFiles[row];
        if (target.dropped) {
            LogPrintf("\tPatching %s....no patch necessary\n", target.name);
        } else if (run.TargetDone[row]) {
            LogPrintf("\tPatching %s....already updated\n", target.name);
        } else if (!product::MadeByPatch(*target.file)) {
            LogPrintf("\tPatching %s....no patch necessary\n", target.name);
        } else if (PatchRow(run, target) == 0) {
            return 0;
        }
    }
    return 1;
}

// The engine takes the interval as a 16-bit signed value, so a patch of more
// than 327,660 blocks gets a few more dots rather than an interval that wraps
// negative.
std::int16_t ProgressInterval(std::uint32_t blockCount) {
    return static_cast<std::int16_t>(std::min<std::uint32_t>(blockCount / 10 + 1, 32767));
}

// Straight to the console and flushed at once: the dots show the user that
// a long patch is moving, and have no place in the log.
void ShowProgressDot() {
    std::printf(".");
    std::fflush(stdout);
}
