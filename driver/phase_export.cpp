// The export: each patch the kit carries becomes a .PAT file in PatchedDir,
// where the version check and the patch phase read it. A patch carried in
// the compact form is expanded against the installed file it is for, or
// against nothing for a file the kit makes whole.
#include "entries.h"
#include "log.h"
#include "payload.h"
#include "phases.h"

int ExportPatches(KitRun& run) {
    int ok = 1;
    LogPrintf("Exporting file patches....\n");
    for (std::size_t row = 0; row < run.TargetFiles.size() && ok == 1; ++row) {
        const PayloadFile& target = run.TargetFiles[row];
        PathBuffer patch, installed;
        const bool fits = PatchFilePath(patch, run, target.name) &&
                          FormatPath(installed, "%s/%s", run.InstallDir, target.name);
        LogPrintf("\tExporting patch for file %s....", target.name);
        // A row that removes a file or makes a link or directory has no patch.
        if (!product::MadeByPatch(*target.file)) {
            LogPrintf("no patch necessary\n");
            continue;
        }
        if (!fits) {
            LogPrintf("\nFatal error.  The path of the patch for %s is too long.\n", target.name);
            LogPrintf("I/O error occurred\n");
            return 0;
        }
        std::int32_t notFound = 0;
        // A patch's name keeps its file's directories.
        MakeDirectories(run.PatchedDir, target.name);
        ok = ExportPatch(run.KitModule, target.id, patch,
                         product::MadeFromNothing(*target.file) ? nullptr : installed, &notFound);
        if (ok == 1) {
            LogPrintf("OK\n");
        } else if (notFound != 0) {
            LogPrintf("no patch necessary\n");
            ok = 1;
            run.DropTarget(row);
        } else {
            LogPrintf("I/O error occurred\n");
        }
    }
    return ok;
}
