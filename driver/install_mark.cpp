#include "install_mark.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "kit_files.h"
#include "krx.h"
#include "log.h"

namespace {

// Every line is "<name> <8 hex digits>" for a name of the table, so the
// longest mark is a line per row.
std::size_t MarkLimit(const KitRun& run) {
    std::size_t limit = 0;
    for (const PayloadFile& row : run.TargetFiles) limit += std::strlen(row.name) + 1 + 8 + 1;
    return limit;
}

bool MarkPath(PathBuffer& mark, const KitRun& run) {
    return FormatPath(mark, "%s/INSTALLING", run.WorkDir);
}

// One line per row to be installed: its name and the CRC-32 of its updated
// file, as the row's patch promises it.
bool MarkText(const KitRun& run, std::string& text) {
    for (const PayloadFile& row : run.TargetFiles) {
        if (row.dropped || !product::MadeByPatch(*row.file)) continue;
        PathBuffer patch;
        KrxPatchInfo info{};
        info.StructSize = sizeof info;
        if (!PatchFilePath(patch, run, row.name) || KRX_ReadPatchInfo(patch, &info) != 1) {
            return false;
        }
        text += FormatText("%s %08lx\n", row.name, static_cast<unsigned long>(info.NewCrc));
    }
    return true;
}

// The row of TargetFiles with that name, or -1.
int TargetRow(const KitRun& run, const char* name) {
    for (std::size_t row = 0; row < run.TargetFiles.size(); ++row) {
        if (std::strcmp(name, run.TargetFiles[row].name) == 0) return static_cast<int>(row);
    }
    return -1;
}

// The mark's lines, or false for anything this kit does not write: each line
// a name of the table, a blank and eight lower-case hexadecimal digits. A
// name may hold blanks itself: the last one of the line ends it.
bool ParseMark(const KitRun& run, std::string& text, std::vector<MarkedRow>& rows) {
    if (text.find('\0') != std::string::npos) return false;
    for (char* line = text.data(); *line != '\0';) {
        char* end = std::strchr(line, '\n');
        if (end == nullptr || end - line < 10) return false;
        char* blank = end - 9;
        if (*blank != ' ' || std::strspn(blank + 1, "0123456789abcdef") != 8) return false;
        *blank = *end = '\0';
        const int row = TargetRow(run, line);
        if (row < 0) return false;
        rows.push_back({row, static_cast<std::uint32_t>(std::strtoul(blank + 1, nullptr, 16))});
        line = end + 1;
    }
    return true;
}

}  // namespace

int WriteInstallMark(const KitRun& run) {
    PathBuffer mark;
    std::string text;
    APIRET error = NO_ERROR;
    if (MarkPath(mark, run) && MarkText(run, text)) {
        error = WriteWholeFile(mark, text.data(), text.size(), true);
        if (error == NO_ERROR) return 1;
    }
    LogPrintf("\nFatal Error.  Could not write %s/INSTALLING.  No %s files updated.\n%s",
              run.WorkDir, run.Product.name.c_str(), WriteFailureReason(error));
    return 0;
}

void RemoveInstallMark(const KitRun& run) {
    PathBuffer mark;
    if (MarkPath(mark, run)) DosDelete(mark);
}

int ReadInstallMark(KitRun& run) {
    PathBuffer mark;
    std::string text;
    const APIRET rc = MarkPath(mark, run) ? ReadSmallFile(mark, MarkLimit(run), text)
                                          : APIRET{ERROR_FILE_NOT_FOUND};
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return 1;
    if (rc == NO_ERROR && ParseMark(run, text, run.Mark.rows)) {
        run.Mark.found = true;
        return 1;
    }
    run.Mark.rows.clear();
    LogPrintf(
        "\nFatal error.  The file %s/INSTALLING is not an install mark of this trevik.\n"
        "No %s files updated.\n",
        run.WorkDir, run.Product.name.c_str());
    return 0;
}

bool InstalledBefore(const KitRun& run, const char* name, std::uint32_t newCrc) {
    for (const MarkedRow& row : run.Mark.rows) {
        if (row.crc == newCrc && std::strcmp(run.TargetFiles[row.row].name, name) == 0) return true;
    }
    return false;
}

bool MarkedFilesInstalled(const KitRun& run) {
    for (const MarkedRow& row : run.Mark.rows) {
        PathBuffer installed;
        if (!FormatPath(installed, "%s/%s", run.InstallDir, run.TargetFiles[row.row].name) ||
            KRX_FileCrc(installed) != row.crc) {
            return false;
        }
    }
    return true;
}
