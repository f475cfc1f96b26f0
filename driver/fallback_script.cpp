// The fallback batch file. When an updated file could be neither copied nor
// replaced while the system runs, TREVIK1.CMD finishes the update after a
// restart to a command line: it copies every updated file into place and
// erases it, and stops with a message at the first copy that fails.
#include <string>
#include <string_view>

#include "file_names.h"
#include "log.h"
#include "path.h"
#include "payload.h"
#include "phases.h"
#include "text_format.h"
#include "write_file.h"

namespace {

// CMD expands %NAME% and %1 inside double quotes too; %% stands for one %.
std::string CmdPath(std::string_view path) {
    std::string quoted;
    for (const char c : path) {
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted;
}

// CMD reads CR LF lines on every system. Each path is enclosed in double
// quotes: a blank in a directory name would otherwise split the command's
// arguments, and an & or | would start another command.
// Rows an interrupted run already installed have no updated copy here.
std::string BatchText(const char* InstallDir, const char* WorkDir) {
    const std::string work = CmdPath(WorkDir);
    const std::string install = CmdPath(InstallDir);
    std::string text;
    for (int row = 0; row < TargetCount; ++row) {
        if (TargetFiles[row].id == 0 || TargetDone[row]) continue;
        const std::string name = CmdPath(TargetFiles[row].name);
        text += FormatText("COPY \"%s/PATCHED/%s\" \"%s/%s\"\r\n", work.c_str(), name.c_str(),
                           install.c_str(), name.c_str());
        text += "if errorlevel 1 goto error\r\n";
        text += FormatText("ERASE \"%s/PATCHED/%s\"\r\n\r\n", work.c_str(), name.c_str());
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

}  // namespace

// A batch file that could not be written, or only in part, is said so: the
// warning that follows names it, and a user who trusted a truncated one
// would be left with a half-updated installation.
int WriteFallbackScript(const char* InstallDir, const char* WorkDir) {
    PathBuffer script;
    int error = 0;
    if (FormatPath(script, "%s/TREVIK%s.CMD", InstallDir, KitLevel)) {
        const std::string text = BatchText(InstallDir, WorkDir);
        error = WriteWholeFile(script, text.data(), text.size());
        if (error == 0) return 1;
    }
    LogPrintf("\nError.  Could not write the batch file %s/TREVIK%s.CMD.\n%s", InstallDir, KitLevel,
              WriteFailureReason(error));
    return 0;
}

void RemoveFallbackScript(const char* InstallDir) {
    PathBuffer script;
    if (FormatPath(script, "%s/TREVIK%s.CMD", InstallDir, KitLevel)) DosDelete(script);
}
