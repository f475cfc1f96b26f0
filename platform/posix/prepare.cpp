// Readying the kit's process for an update that must run to its end.
#include <malloc.h>

#include <csignal>

#include "os2.h"

// A console piped into a program that stops reading (`kit /U | head`)
// would end the kit with SIGPIPE in the middle of its install; ignored, a
// write to the console fails, and the log still receives every text.
//
// The kit allocates and frees blocks of the same sizes for every file it
// updates: the compact decoder's tables, the files themselves. The C library
// would hand each block over as fresh pages and give them back when freed,
// paying page faults for every file again (about 1,800 in the demo run); the
// kit keeps what it frees for the next file instead, which never holds more
// than its largest file needs at once.
extern "C" APIRET DosPrepareProcess(void) {
    std::signal(SIGPIPE, SIG_IGN);
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
    return NO_ERROR;
}
