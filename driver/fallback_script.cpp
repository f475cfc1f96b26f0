// The fallback batch file. When an updated file could be neither copied nor
// replaced while the system runs, TREVIK1.CMD finishes the update after a
// restart to a command line: it copies every updated file into place and
// erases it, and stops with a message at the first copy that fails.
#include <cstdio>
#include <memory>
#include <string>

#include "file_names.h"
#include "log.h"
#include "path.h"
#include "payload.h"
#include "phases.h"
#include "stdio_file.h"
#include "text_format.h"

namespace {

// CMD reads CR LF lines on every system. Each path is enclosed in double
// quotes: a blank in a directory name would otherwise split the command's
// arguments, and an & or | would start another command.
std::string BatchText(const char* InstallDir, const char* WorkDir) {
    std::string text;
    for (const PayloadFile& row : TargetFiles) {
        if (row.id == 0) continue;
        text += FormatText("COPY \"%s/PATCHED/%s\" \"%s/%s\"\r\n", WorkDir, row.name, InstallDir,
                           row.name);
        text += "if errorlevel 1 goto error\r\n";
        text += FormatText("ERASE \"%s/PATCHED/%s\"\r\n\r\n", WorkDir, row.name);
    }
    text +=
        "goto end\r\n\r\n"
        ":error\r\n"
        "echo.\r\n"
        "echo Fatal error copying file occurred.\r\n"
        "echo.\r\n\r\n"
        ":end\r\n";
    return text;
}

bool WriteWhole(const char* path, const std::string& text) {
    StdioFile file(std::fopen(path, "wb"));
    return file && WriteAllAndClose(std::move(file), text.data(), text.size());
}

}  // namespace

// A batch file that could not be written, or only in part, is said so: the
// warning that follows names it, and a user who trusted a truncated one
// would be left with a half-updated installation.
int WriteFallbackScript(const char* InstallDir, const char* WorkDir) {
    PathBuffer script;
    if (FormatPath(script, "%s/TREVIK%s.CMD", InstallDir, KitLevel) &&
        WriteWhole(script, BatchText(InstallDir, WorkDir))) {
        return 1;
    }
    LogPrintf("\nError.  Could not write the batch file %s/TREVIK%s.CMD.\n", InstallDir, KitLevel);
    return 0;
}
