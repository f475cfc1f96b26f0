// The process information block. Only the executable's module handle has a
// use here: it is how the kit reaches the payload appended to itself.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <string>

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <cstdlib>
#endif

#include "module_table.h"
#include "os2.h"

namespace {

// The executable is opened once, at the first call (the kit makes it first
// thing in main), and its payload is proven and read through that descriptor
// alone: a path read again later may name another file by then, another kit
// renamed over this one by whoever can write its directory. On Linux
// /proc/self/exe opens the very file being executed, whatever its path has
// come to name; elsewhere the path is opened as early as the kit can.
// The path is kept for messages only. An executable that cannot be opened
// has no payload: its handle is 0, which the resource services refuse.
HMODULE OpenOwnExecutable() {
#if defined(__APPLE__)
    char path[PATH_MAX];
    std::uint32_t size = sizeof path;
    if (_NSGetExecutablePath(path, &size) != 0) return 0;
    char resolved[PATH_MAX];
    const char* name = realpath(path, resolved) ? resolved : path;
    const int file = open(name, O_RDONLY | O_CLOEXEC);
    return file < 0 ? 0 : platform::RegisterOpenModule(name, file);
#else
    const int file = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (file < 0) return 0;
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return platform::RegisterOpenModule(
        length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string(), file);
#endif
}

}  // namespace

extern "C" APIRET DosGetInfoBlocks(TIB** pptib, PIB** pppib) {
    static TIB tib{};
    static PIB pib{};
    static const HMODULE self = OpenOwnExecutable();
    pib.pib_ulpid = static_cast<ULONG>(getpid());
    pib.pib_ulppid = static_cast<ULONG>(getppid());
    pib.pib_hmte = self;
    if (pptib != nullptr) *pptib = &tib;
    if (pppib != nullptr) *pppib = &pib;
    return NO_ERROR;
}
