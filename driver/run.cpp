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
bool KitIsWhole(const KitRun& run) {
    const APIRET rc = DosVerifyResources(run.KitModule);
    if (rc == NO_ERROR) return true;
    PathBuffer kit = {};
    DosQueryModuleName(run.KitModule, kPathSize, kit);
    LogPrintf("\nFatal error.  The trevik file '%s' %s.\nNo %s files updated.\n", kit,
              rc == ERROR_READ_FAULT ? "cannot be read" : "is damaged", run.Product.name.c_str());
    return false;
}

bool TreeIsTrusted(const KitRun& run) {
    PathBuffer bad = {};
    char owner[64] = {};
    const APIRET rc = DosOpenTrustedTree(run.InstallDir, bad, kPathSize, owner, sizeof owner);
    if (rc == ERROR_ACCESS_DENIED) ReportStrangerCanChange(run, "directory", bad, owner);
    if (rc != NO_ERROR && rc != ERROR_ACCESS_DENIED) {
        LogPrintf("Error.  Could not find %s installation directory.\n", run.Product.name.c_str());
    }
    return rc == NO_ERROR;
}

// What the kit finds of its own in the installation must pass the same
// rule. A work directory that is a symbolic link would send the backups and
// updated files wherever whoever planted it wants.
bool OwnFilesAreTrusted(const KitRun& run) {
    for (const char* dir : {run.WorkDir, run.PatchedDir}) {
        if (DosIsSymbolicLink(dir) != 0) {
            LogPrintf(
                "\nFatal error.  The directory %s is a symbolic link.\nNo %s files updated.\n", dir,
                run.Product.name.c_str());
            return false;
        }
    }
    PathBuffer mark;
    if (!FormatPath(mark, "%s/INSTALLING", run.WorkDir)) return false;
    const struct {
        const char* kind;
        const char* path;
    } own[] = {{"directory", run.WorkDir}, {"directory", run.PatchedDir}, {"file", mark}};
    for (const auto& item : own) {
        char owner[64] = {};
        if (DosQueryTrust(item.path, owner, sizeof owner) == NO_ERROR) continue;
        ReportStrangerCanChange(run, item.kind, item.path, owner);
        return false;
    }
    // A log that is not a plain file of the kit's own is passed over, as a
    // log that cannot be opened; one that is, but others may write, is not
    // the kit's to append to.
    char owner[64] = {};
    if (DosIsSymbolicLink(run.LogPath) == 0 &&
        DosQueryTrust(run.LogPath, owner, sizeof owner) != NO_ERROR) {
        ReportStrangerCanChange(run, "file", run.LogPath, owner);
        return false;
    }
    return true;
}

}  // namespace

// The kit often runs as root. Another user who can change the tree it works
// in (the installation, a directory above it or below it on a row's way,
// the work directories, the mark, the log) could swap what it checked for
// something else between two of its calls, and steer where root writes or
// what root installs. Such a tree is refused before anything changes; a
// tree that passes is opened once, and every file below it is reached
// through that descriptor.
void ReportStrangerCanChange(const KitRun& run, const char* kind, const char* path,
                             const char* owner) {
    LogPrintf(
        "\nFatal error.  The %s %s, owned by %s, can be changed by other users.\n"
        "No %s files updated.\n",
        kind, path, owner, run.Product.name.c_str());
}

int RunKit(const product::Product& product, int argc, char** argv) {
    KitRun run(product);
    run.Unattended = (argc > 1 && strcasecmp(argv[1], "/U") == 0) ? 1 : 0;
    PrintBanner(product);

    // Without a confirmation nothing waits for the user between finding the
    // installation and installing, some milliseconds later: one look at the
    // processes serves both, since with many processes a look costs more
    // than the rest of the run. (The look reads the processes started since
    // before each copy; a module that a process it read loaded meanwhile is
    // replaced through a new file either way.)
    if (run.Unattended != 0) DosRememberModuleUse();
    if (!FindInstallDir(run.InstallDir, product)) return 1;
    // FindInstallDir has refused every directory for which these paths, and
    // those the phases derive from them, would not fit.
    MakeRunPaths(run);
    if (!TreeIsTrusted(run) || !OwnFilesAreTrusted(run)) return 1;
    if (!CheckDiskSpace(run.InstallDir, product.freeSpace)) {
        LogPrintf(
            "Error.  There is not enough disk space available on the drive where\n"
            "%s is installed to apply this trevik.\n",
            product.name.c_str());
        return 1;
    }

    TIB* thread = nullptr;
    PIB* process = nullptr;
    DosGetInfoBlocks(&thread, &process);
    run.KitModule = process->pib_hmte;

    std::printf("This trevik will update %s files in the following directory:\n\t [ %s ]\n",
                product.name.c_str(), run.InstallDir);
    if (run.Unattended == 0 && ConfirmUpdate() == 0) {
        LogPrintf("Aborted.  No %s files updated.\n", product.name.c_str());
        return 0;
    }

    StartLog(run);
    if (!KitIsWhole(run)) return 1;
    DosCreateDir(run.WorkDir, nullptr);
    DosCreateDir(run.PatchedDir, nullptr);

    // A failed export ends the run at once and leaves what it wrote, so that
    // the files can be looked at.
    if (!ExportPatches(run)) return 1;
    return ApplyUpdate(run) != 0 ? 0 : 1;
}
