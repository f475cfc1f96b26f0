#include "install_mark.h"

#include <fstream>
#include <string>

#include "file_names.h"
#include "krx.h"
#include "log.h"
#include "path.h"
#include "payload.h"
#include "text_format.h"
#include "write_file.h"

namespace {

bool MarkPath(PathBuffer& mark, const char* WorkDir) {
    return FormatPath(mark, "%s/INSTALLING", WorkDir);
}

// One line per row to be installed: its name and the CRC-32 of its updated
// file, as the row's patch promises it.
bool MarkText(const char* WorkDir, std::string& text) {
    for (const PayloadFile& row : TargetFiles) {
        if (row.id == 0) continue;
        PathBuffer patch;
        KrxPatchInfo info{};
        info.StructSize = sizeof info;
        if (!PatchFilePath(patch, WorkDir, row.name) || KRX_ReadPatchInfo(patch, &info) != 1) {
            return false;
        }
        text += FormatText("%s %08lx\n", row.name, static_cast<unsigned long>(info.NewCrc));
    }
    return true;
}

}  // namespace

int WriteInstallMark(const char* WorkDir) {
    PathBuffer mark;
    std::string text;
    int error = 0;
    if (MarkPath(mark, WorkDir) && MarkText(WorkDir, text)) {
        error = WriteWholeFile(mark, text.data(), text.size());
        if (error == 0) return 1;
    }
    LogPrintf("\nFatal Error.  Could not write %s/INSTALLING.  No Vantrel files updated.\n%s",
              WorkDir, WriteFailureReason(error));
    return 0;
}

void RemoveInstallMark(const char* WorkDir) {
    PathBuffer mark;
    if (MarkPath(mark, WorkDir)) DosDelete(mark);
}

bool InstallInterrupted(const char* WorkDir) {
    PathBuffer mark;
    return MarkPath(mark, WorkDir) && PathExists(mark);
}

bool InstalledBefore(const char* WorkDir, const char* name, std::uint32_t newCrc) {
    PathBuffer mark;
    if (!MarkPath(mark, WorkDir)) return false;
    std::ifstream in(mark);
    std::string line;
    const std::string wanted = FormatText("%s %08lx", name, static_cast<unsigned long>(newCrc));
    while (std::getline(in, line)) {
        if (line == wanted) return true;
    }
    return false;
}
