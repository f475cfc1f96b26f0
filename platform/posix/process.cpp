// The process information block. Only the executable's module handle has a
// use here: it is how the kit reaches the payload appended to itself.
#include <unistd.h>

#include <climits>
#include <string>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "module_table.h"
#include "os2.h"

namespace {

std::string OwnExecutable() {
#if defined(__APPLE__)
    char path[PATH_MAX];
    std::uint32_t size = sizeof path;
    if (_NSGetExecutablePath(path, &size) != 0) return {};
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? resolved : path;
#else
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
#endif
}

}  // namespace

extern "C" APIRET DosGetInfoBlocks(TIB** pptib, PIB** pppib) {
    static TIB tib{};
    static PIB pib{};
    pib.pib_ulpid = static_cast<ULONG>(getpid());
    pib.pib_ulppid = static_cast<ULONG>(getppid());
    // An executable that cannot be found has no payload: its handle stays 0,
    // which the resource services refuse.
    const std::string self = OwnExecutable();
    pib.pib_hmte = self.empty() ? 0 : platform::RegisterModule(self);
    if (pptib != nullptr) *pptib = &tib;
    if (pppib != nullptr) *pppib = &pib;
    return NO_ERROR;
}
