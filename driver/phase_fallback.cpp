// The fallback batch file. When an updated file could be neither copied nor
// replaced while the system runs, TREVIK1.CMD finishes the update after a
// restart to a command line: it copies every updated file into place and
// erases it, and stops with a message at the first copy that fails.
#include <string>
#include <string_view>

#include "log.h"
#include "phases.h"
#include "rows.h"
#include "text_format.h"
#include "write_file.h"

namespace {

bool ScriptPath(PathBuffer& script, const KitPaths& paths) {
    return FormatPath(script, "%s/TREVIK%s.CMD", paths.InstallDir, KitLevel);
}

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
std::string BatchText(const KitPaths& paths) {
    const std::string patched = CmdPath(paths.PatchedDir);
    const std::string install = CmdPath(paths.InstallDir);
    std::string text;
    for (int row = 0; row < TargetCount; ++row) {
        if (TargetFiles[row].id == 0 || TargetDone[row]) continue;
        const std::string name = CmdPath(TargetFiles[row].name);
        text += FormatText("COPY \"%s/%s\" \"%s/%s\"\r\n", patched.c_str(), name.c_str(),
                           install.c_str(), name.c_str());
        text += "if errorlevel 1 goto error\r\n";
        text += FormatText("ERASE \"%s/%s\"\r\n\r\n", patched.c_str(), name.c_str());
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
int WriteFallbackScript(const KitPaths& paths) {
    PathBuffer script;
    int error = 0;
    if (ScriptPath(script, paths)) {
        const std::string text = BatchText(paths);
        error = WriteWholeFile(script, text.data(), text.size());
        if (error == 0) return 1;
    }
    LogPrintf("\nError.  Could not write the batch file %s/TREVIK%s.CMD.\n%s", paths.InstallDir,
              KitLevel, WriteFailureReason(error));
    return 0;
}

void RemoveFallbackScript(const KitPaths& paths) {
    PathBuffer script;
    if (ScriptPath(script, paths)) DosDelete(script);
}
