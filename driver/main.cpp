#include <cstdio>
#include <cstring>

#include "kit.h"
#include "log.h"
#include "os2.h"
#include "run.h"

namespace {

// The kit opens its own file before anything else runs (DosGetInfoBlocks
// keeps that descriptor for every later proof and read of its payload), and
// proves it. A program cut short or altered in transit stops here, before it
// asks anything, looks at the processes or writes: the code that would do
// those is what is damaged. A damaged store is reported after the
// confirmation as before, in the installation's log.
bool ProgramIsWhole() {
    TIB* thread = nullptr;
    PIB* process = nullptr;
    DosGetInfoBlocks(&thread, &process);
    if (DosVerifyResources(process->pib_hmte) != ERROR_BAD_EXE_FORMAT) return true;
    PathBuffer kit = {};
    DosQueryModuleName(process->pib_hmte, kPathSize, kit);
    LogPrintf("\nFatal error.  The trevik file '%s' is damaged.\nNo Vantrel files updated.\n", kit);
    return false;
}

}  // namespace

// The kit's command line is its own: "/U" or nothing. A first argument of
// --version or --help would otherwise start an interactive run, so answering
// them instead changes no run that was meant.
int main(int argc, char** argv) {
    if (!ProgramIsWhole()) return 1;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("trevik (Trevik) %s\n", TREVIK_VERSION);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf(
            "usage: %s [/U]\n\n"
            "Updates a Vantrel 1.5.0 installation to 1.5.1 with the patches and\n"
            "scripts this kit carries. /U runs without asking for confirmation.\n"
            "See trevik(1).\n",
            argv[0]);
        return 0;
    }
    DosPrepareProcess();
    return RunKit(argc, argv);
}
