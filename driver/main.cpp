#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "run.h"

// The kit allocates and frees blocks of the same sizes for every file it
// updates: the compact decoder's tables, the files themselves. The C library
// would hand each block over as fresh pages and give them back when freed,
// paying page faults for every file again (about 1,800 in the demo run); the
// kit keeps what it frees for the next file instead, which never holds more
// than its largest file needs at once.
namespace {

void KeepFreedMemory() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
}

}  // namespace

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
    KeepFreedMemory();
    return RunKit(argc, argv);
}
