// The run after the export: the phases that check, back up, patch and
// install, the closing texts, and the clean-up.
#include "entries.h"
#include "files.h"
#include "install_mark.h"
#include "kit.h"
#include "log.h"
#include "phases.h"
#include "run.h"

namespace {

void ReportFailedInstall(const KitRun& run) {
    LogPrintf("\n");
    LogPrintf("Warning!\n");
    LogPrintf("\n");
    LogPrintf(
        "The updated files contained in this trevik were not successfully installed to\n"
        "your system.\n\n"
        "To update your system, it is necessary to copy the DLL files contained in the\n"
        "following directory to your installation directory.\n\n"
        "\tCOPY %s/*.DLL to %s\n\n"
        "In order to copy these files, you must restart your computer using OS/2\n"
        "support floppy disks, or use the OS/2 Warp \"boot to command line\" processing\n"
        "using Alt+F1 during bootup.\n\n"
        "An OS/2 batch file called 'TREVIK%s.CMD' has been placed in the\n"
        "directory '%s' to help process these files.\n\n"
        "%s\n",
        run.PatchedDir, run.InstallDir, run.Product.level.c_str(), run.InstallDir,
        run.Product.support.c_str());
}

void ReportSuccess(const KitRun& run) {
    LogPrintf("\n");
    LogPrintf(
        "Files for %s %s were successfully updated.\n"
        "You must reboot your computer to cause changes to take effect.\n\n",
        run.Product.name.c_str(), run.Product.kit.c_str());
    LogPrintf(
        "A copy of the files updated by this trevik has been placed in the directory:\n"
        "\t[ %s ]\n\n",
        run.WorkDir);
}

// What an earlier run that left its mark came to: killed or failed while it
// installed the files, or past them, among the scripts.
void ReportInterruptedRun(const KitRun& run) {
    if (MarkedFilesInstalled(run)) {
        LogPrintf(
            "An earlier run of this trevik installed the updated files and stopped\n"
            "before it had installed its scripts.");
    } else {
        LogPrintf("An earlier run of this trevik stopped while it installed files.");
    }
    LogPrintf(
        "\nThe files it updated are taken as done, and its backups in\n"
        "\t[ %s ]\n"
        "are kept.\n\n",
        run.WorkDir);
}

// Each phase has printed its own reason when it stops the run. Nothing in
// the installation changes before the install phase. From the install mark
// on, a run that stops for any reason (killed, a full disk, a file that
// cannot be placed, a script) is finished by the next run of the same kit
// once the cause is gone; after a failed install the batch file is the
// other way, after a restart. The mark goes only once the update is whole.
int RunPhases(KitRun& run) {
    if (!ReadInstallMark(run)) return 0;
    if (run.Mark.found) ReportInterruptedRun(run);
    if (!CheckVersions(run) || !BackupFiles(run) || !PatchFiles(run) || !WriteInstallMark(run)) {
        return 0;
    }
    // The install and the scripts follow each other with no wait for the
    // user, so one look at the modules in use serves both: a look costs
    // in proportion to the processes running.
    const ModuleUseSnapshot moduleUse;
    if (!InstallFiles(run)) {
        WriteFallbackScript(run);
        ReportFailedInstall(run);
        return 0;
    }
    RemoveFallbackScript(run);
    if (!InstallScripts(run)) return 0;
    RemoveInstallMark(run);
    ReportSuccess(run);
    return 1;
}

}  // namespace

// Every row of the table is walked, dropped ones too: deleting a file that
// was never made fails silently, and that costs less than tracking which
// rows made one. The directories that held a product's tree go with their
// last file.
void RemovePatchFiles(const KitRun& run) {
    for (const PayloadFile& row : run.TargetFiles) {
        PathBuffer patch;
        if (!PatchFilePath(patch, run, row.name)) continue;
        DosDelete(patch);
        // A patch's name keeps its file's directories.
        RemoveEmptyDirectories(run.PatchedDir, row.name);
    }
}

void RemovePatchedCopies(const KitRun& run) {
    for (const PayloadFile& row : run.TargetFiles) {
        PathBuffer copy;
        if (FormatPath(copy, "%s/%s", run.PatchedDir, row.name)) DosDelete(copy);
    }
}

// After success the updated files are in place and only the backups in
// WorkDir are kept. After a failure the updated files stay in PatchedDir for
// the batch file, and the backups stay as the way back.
int ApplyUpdate(KitRun& run) {
    const int ok = RunPhases(run);
    if (ok) RemovePatchedCopies(run);
    RemovePatchFiles(run);
    if (ok) DosDeleteDir(run.PatchedDir);
    return ok;
}
