// The export: each patch the kit carries becomes a .PAT file in PatchedDir,
// where the version check and the patch phase read it. A patch carried in
// the compact form is expanded against the installed file it is for.
#include "log.h"
#include "payload.h"
#include "phases.h"
#include "rows.h"

int ExportPatches(const KitPaths& paths) {
    int ok = 1;
    LogPrintf("Exporting file patches....\n");
    for (int row = 0; row < TargetCount && ok == 1; ++row) {
        const PayloadFile& target = TargetFiles[row];
        PathBuffer patch, installed;
        const bool fits = PatchFilePath(patch, paths, target.name) &&
                          FormatPath(installed, "%s/%s", paths.InstallDir, target.name);
        LogPrintf("\tExporting patch for file %s....", target.name);
        if (!fits) {
            LogPrintf("\nFatal error.  The path of the patch for %s is too long.\n", target.name);
            LogPrintf("I/O error occurred\n");
            return 0;
        }
        std::int32_t notFound = 0;
        ok = ExportPatch(target.id, patch, installed, &notFound);
        if (ok == 1) {
            LogPrintf("OK\n");
        } else if (notFound != 0) {
            LogPrintf("no patch necessary\n");
            ok = 1;
            DropTarget(paths, row);
        } else {
            LogPrintf("I/O error occurred\n");
        }
    }
    return ok;
}
