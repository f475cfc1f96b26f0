#include "run.h"

#include <strings.h>

#include <cstdio>
#include <initializer_list>

#include "dialogue.h"
#include "disk_space.h"
#include "install_dir.h"
#include "kit.h"
#include "log.h"
#include "paths.h"
#include "phases.h"

namespace {

// A kit damaged in transit must change nothing: its whole payload is proven
// before the first file is written, rather than found out row by row after
// the installation has begun to change.
bool KitIsWhole() {
    const APIRET rc = DosVerifyResources(KitModule);
    if (rc == NO_ERROR) return true;
    PathBuffer kit = {};
    DosQueryModuleName(KitModule, kPathSize, kit);
    LogPrintf("\nFatal error.  The trevik file '%s' %s.\nNo Vantrel files updated.\n", kit,
              rc == ERROR_READ_FAULT ? "cannot be read" : "is damaged");
    return false;
}

// The kit writes backups and updated files into its work directories, often
// as root: one that is a symbolic link would send them wherever whoever
// planted it wants.
bool WorkDirsAreReal(const KitPaths& paths) {
    for (const char* dir : {paths.WorkDir, paths.PatchedDir}) {
        if (DosIsSymbolicLink(dir) != 0) {
            LogPrintf(
                "\nFatal error.  The directory %s is a symbolic link.\nNo Vantrel files updated.\n",
                dir);
            return false;
        }
    }
    return true;
}

}  // namespace

int RunKit(int argc, char** argv) {
    Unattended = (argc > 1 && strcasecmp(argv[1], "/U") == 0) ? 1 : 0;
    PrintBanner();

    // Without a confirmation nothing waits for the user between finding the
    // installation and installing, some milliseconds later: one look at the
    // processes serves both, since with many processes a look costs more
    // than the rest of the run. (A stale look changes no file: a module that
    // a process loaded meanwhile is replaced through a new file either way.)
    if (Unattended != 0) DosRememberModuleUse();
    PathBuffer InstallDir;
    if (!FindInstallDir(InstallDir)) return 1;
    if (!CheckDiskSpace(InstallDir)) {
        LogPrintf(
            "Error.  There is not enough disk space available on the drive where\n"
            "Vantrel is installed to apply this trevik.\n");
        return 1;
    }

    TIB* thread = nullptr;
    PIB* process = nullptr;
    DosGetInfoBlocks(&thread, &process);
    KitModule = process->pib_hmte;

    std::printf("This trevik will update Vantrel files in the following directory:\n\t [ %s ]\n",
                InstallDir);
    if (Unattended == 0 && ConfirmUpdate() == 0) {
        LogPrintf("Aborted.  No Vantrel files updated.\n");
        return 0;
    }

    // FindInstallDir has refused every directory for which these paths, and
    // those the phases derive from them, would not fit.
    FormatPath(LogPath, "%s/Trevik.Log", InstallDir);
    KitPaths paths;
    MakeKitPaths(paths, InstallDir);
    if (!KitIsWhole() || !WorkDirsAreReal(paths)) return 1;
    DosCreateDir(paths.WorkDir, nullptr);
    DosCreateDir(paths.PatchedDir, nullptr);

    // A failed export ends the run at once and leaves what it wrote, so that
    // the files can be looked at.
    if (!ExportPatches(paths)) return 1;
    return ApplyUpdate(paths) != 0 ? 0 : 1;
}
