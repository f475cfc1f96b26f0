// The fallback batch file. When an updated file could be neither copied nor
// replaced while the system runs, TREVIK1.CMD finishes the update after a
// restart to a command line: it copies every updated file into place and
// erases it, and stops with a message at the first copy that fails.
#include <string>
#include <string_view>

#include "files.h"
#include "kit_files.h"
#include "log.h"
#include "payload.h"
#include "phases.h"

namespace {

bool ScriptPath(PathBuffer& script, const KitRun& run) {
    return FormatPath(script, "%s/TREVIK%s.CMD", run.InstallDir, run.Product.level.c_str());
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
std::string CopyLines(const KitRun& run, const char* file) {
    const std::string patched = CmdPath(run.PatchedDir);
    const std::string install = CmdPath(run.InstallDir);
    const std::string name = CmdPath(file);
    return FormatText("COPY \"%s/%s\" \"%s/%s\"\r\n", patched.c_str(), name.c_str(),
                      install.c_str(), name.c_str()) +
           "if errorlevel 1 goto error\r\n" +
           FormatText("ERASE \"%s/%s\"\r\n\r\n", patched.c_str(), name.c_str());
}

// The install stops at its first failure, before the scripts, so the batch
// file installs them too: otherwise the updated installation would keep the
// old scripts, and no later run could give it the new ones. Each script is
// exported beside the updated files; one the kit does not carry is left out.
bool ExportScripts(const KitRun& run, std::string& lines) {
    for (const PayloadFile& script : run.ScriptFiles) {
        PathBuffer copy;
        std::int32_t notFound = 0;
        if (!FormatPath(copy, "%s/%s", run.PatchedDir, script.name)) return false;
        if (ExportResource(run.KitModule, script.id, copy, &notFound) == 1) {
            lines += CopyLines(run, script.name);
        } else if (notFound == 0) {
            return false;
        }
    }
    return true;
}

// The lines that leave a row's path as the product has it, where the row
// does not install an updated file: the file or link removed, the directory
// removed (it fails, harmlessly, while it holds files) or made, the link
// made anew. Each path is quoted as in CopyLines.
std::string EntryLines(const KitRun& run, const product::File& file) {
    const std::string path = CmdPath(run.InstallDir) + "/" + CmdPath(file.name);
    if (file.after == product::Entry::kDirectory) {
        return FormatText("MKDIR \"%s\"\r\n\r\n", path.c_str());
    }
    std::string lines =
        FormatText("%s \"%s\"\r\n", file.before == product::Entry::kDirectory ? "RMDIR" : "ERASE",
                   path.c_str());
    if (file.after == product::Entry::kLink) {
        lines += FormatText("MKLINK \"%s\" \"%s\"\r\nif errorlevel 1 goto error\r\n", path.c_str(),
                            CmdPath(file.newLink).c_str());
    }
    return lines + "\r\n";
}

// Rows an interrupted run already installed have no updated copy here. The
// updated copies were written without waiting for the disk; the batch file
// runs after a restart, so each copy it names is flushed first.
bool BatchText(const KitRun& run, std::string& text) {
    for (std::size_t row = 0; row < run.TargetFiles.size(); ++row) {
        const PayloadFile& target = run.TargetFiles[row];
        if (target.dropped || run.TargetDone[row]) continue;
        if (!product::MadeByPatch(*target.file)) {
            text += EntryLines(run, *target.file);
            continue;
        }
        PathBuffer copy;
        if (!FormatPath(copy, "%s/%s", run.PatchedDir, target.name)) return false;
        const APIRET flushed = DosFlushFile(copy);
        if (flushed != NO_ERROR && flushed != ERROR_FILE_NOT_FOUND &&
            flushed != ERROR_PATH_NOT_FOUND) {
            return false;
        }
        text += CopyLines(run, target.name);
    }
    if (!ExportScripts(run, text)) return false;
    text +=
        "goto end\r\n\r\n"
        ":error\r\n"
        "echo.\r\n"
        "echo Fatal error copying file occurred.\r\n"
        "echo.\r\n\r\n"
        ":end\r\n";
    return true;
}

}  // namespace

// A batch file that could not be written, or only in part, is said so: the
// warning that follows names it, and a user who trusted a truncated one
// would be left with a half-updated installation.
int WriteFallbackScript(const KitRun& run) {
    PathBuffer script;
    APIRET error = NO_ERROR;
    std::string text;
    if (ScriptPath(script, run) && BatchText(run, text)) {
        error = WriteWholeFile(script, text.data(), text.size(), true);
        if (error == NO_ERROR) return 1;
    }
    LogPrintf("\nError.  Could not write the batch file %s/TREVIK%s.CMD.\n%s", run.InstallDir,
              run.Product.level.c_str(), WriteFailureReason(error));
    return 0;
}

void RemoveFallbackScript(const KitRun& run) {
    PathBuffer script;
    if (ScriptPath(script, run)) DosDelete(script);
}
