// What follows the export. The version check, backup, patch, install and
// script phases are not part of this kit yet, so the run stops here: it
// changes nothing in the installation, says so, removes the exported patches
// and fails, since an update that did not happen must not pass for one.
#include "log.h"
#include "phases.h"
#include "run.h"

int ApplyUpdate(const char* InstallDir, const char* WorkDir, const char*) {
    LogPrintf(
        "\nError.  This trevik cannot apply its patches yet.\n"
        "No Vantrel files updated.\n");
    RemovePatchFiles(InstallDir, WorkDir);
    return 0;
}
