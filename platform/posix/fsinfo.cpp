// Free space by path. The allocation record keeps OS/2's 32-bit fields; the
// kit multiplies them out in floating point, so a count that saturates still
// gives a free space far above anything the kit needs.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "errors.h"
#include "os2.h"

namespace {

ULONG Saturate(std::uint64_t value) {
    return static_cast<ULONG>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

// Splits the fragment size into sectors of at most 32768 bytes, since the
// sector size is a 16-bit field; every real fragment size is a power of two.
void SplitUnit(std::uint64_t unitBytes, FSALLOCATE& alloc) {
    std::uint64_t sector = unitBytes;
    while (sector > 32768 && sector % 2 == 0) sector /= 2;
    if (sector > 0xFFFF) sector = 1;
    alloc.cbSector = static_cast<USHORT>(sector);
    alloc.cSectorUnit = Saturate(sector == 0 ? 0 : unitBytes / sector);
}

}  // namespace

extern "C" APIRET DosError(ULONG) {
    return NO_ERROR;
}

extern "C" APIRET DosQueryFSInfo(PCSZ pszPath, ULONG ulInfoLevel, PVOID pBuf, ULONG cbBuf) {
    if (ulInfoLevel != FSIL_ALLOC) return ERROR_INVALID_LEVEL;
    if (cbBuf < sizeof(FSALLOCATE)) return ERROR_BUFFER_OVERFLOW;
    struct statvfs vfs {};
    if (statvfs(pszPath, &vfs) != 0) return platform::FromErrno(errno, ERROR_PATH_NOT_FOUND);
    FSALLOCATE alloc{};
    struct stat st {};
    if (stat(pszPath, &st) == 0) alloc.idFileSystem = static_cast<ULONG>(st.st_dev);
    SplitUnit(vfs.f_frsize, alloc);
    alloc.cUnit = Saturate(vfs.f_blocks);
    alloc.cUnitAvail = Saturate(vfs.f_bavail);
    std::memcpy(pBuf, &alloc, sizeof alloc);
    return NO_ERROR;
}

extern "C" ULONG DosQueryPathDrive(PCSZ pszPath) {
    struct stat st {};
    return stat(pszPath, &st) == 0 ? static_cast<ULONG>(st.st_dev) : 0;
}
