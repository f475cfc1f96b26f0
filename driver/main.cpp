#include <cstdio>
#include <cstring>

#include "os2.h"
#include "run.h"

// The kit's command line is its own: "/U" or nothing. A first argument of
// --version or --help would otherwise start an interactive run, so answering
// them instead changes no run that was meant.
int main(int argc, char** argv) {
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
