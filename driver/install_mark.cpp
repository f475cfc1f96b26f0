#include "install_mark.h"

#include <cstdio>
#include <string>

#include "file.h"
#include "krx.h"
#include "log.h"
#include "stdio_file.h"
#include "tables.h"
#include "text_format.h"
#include "write_file.h"

namespace {

bool MarkPath(PathBuffer& mark, const KitPaths& paths) {
    return FormatPath(mark, "%s/INSTALLING", paths.WorkDir);
}

// One line per row to be installed: its name and the CRC-32 of its updated
// file, as the row's patch promises it.
bool MarkText(const KitPaths& paths, std::string& text) {
    for (const PayloadFile& row : TargetFiles) {
        if (row.id == 0) continue;
        PathBuffer patch;
        KrxPatchInfo info{};
        info.StructSize = sizeof info;
        if (!PatchFilePath(patch, paths, row.name) || KRX_ReadPatchInfo(patch, &info) != 1) {
            return false;
        }
        text += FormatText("%s %08lx\n", row.name, static_cast<unsigned long>(info.NewCrc));
    }
    return true;
}

}  // namespace

int WriteInstallMark(const KitPaths& paths) {
    PathBuffer mark;
    std::string text;
    int error = 0;
    if (MarkPath(mark, paths) && MarkText(paths, text)) {
        error = WriteWholeFile(mark, text.data(), text.size());
        if (error == 0) return 1;
    }
    LogPrintf("\nFatal Error.  Could not write %s/INSTALLING.  No Vantrel files updated.\n%s",
              paths.WorkDir, WriteFailureReason(error));
    return 0;
}

void RemoveInstallMark(const KitPaths& paths) {
    PathBuffer mark;
    if (MarkPath(mark, paths)) DosDelete(mark);
}

bool InstallInterrupted(const KitPaths& paths) {
    PathBuffer mark;
    return MarkPath(mark, paths) && PathExists(mark);
}

bool InstalledBefore(const KitPaths& paths, const char* name, std::uint32_t newCrc) {
    PathBuffer mark;
    if (!MarkPath(mark, paths)) return false;
    const StdioFile in(std::fopen(mark, "r"));
    std::string line;
    const std::string wanted = FormatText("%s %08lx", name, static_cast<unsigned long>(newCrc));
    while (in && krx::ReadLine(in.get(), line)) {
        if (line == wanted) return true;
    }
    return false;
}
