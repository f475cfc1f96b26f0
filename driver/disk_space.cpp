#include "disk_space.h"

#include "log.h"

double FreeBytes(const FSALLOCATE& alloc) {
    const long double bytes = static_cast<long double>(alloc.cSectorUnit) *
                              static_cast<long double>(alloc.cUnitAvail) *
                              static_cast<long double>(alloc.cbSector);
    return static_cast<double>(bytes);
}

int EnoughFreeSpace(double freeBytes, std::uint64_t minFree) {
    return freeBytes > static_cast<double>(minFree) ? 1 : 0;
}

int CheckDiskSpace(const char* path, std::uint64_t minFree) {
    // There are no drive letters: the volume is the one that holds the path,
    // and its device number stands in for the drive number in the message.
    const ULONG drive = DosQueryPathDrive(path);
    double freeBytes = 0.0;
    DosError(FERR_DISABLEHARDERR);
    // The record is 18 bytes; the call gets room for 20, as it always has.
    union {
        FSALLOCATE alloc;
        char room[20];
    } buffer{};
    const APIRET rc = DosQueryFSInfo(path, FSIL_ALLOC, &buffer, sizeof buffer);
    if (rc == NO_ERROR) {
        freeBytes = FreeBytes(buffer.alloc);
    } else {
        LogPrintf("Error.  DosQueryFSInfo() returned error %ld for drive %ld\n",
                  static_cast<long>(rc), static_cast<long>(drive));
    }
    DosError(FERR_ENABLEHARDERR);
    return EnoughFreeSpace(freeBytes, minFree);
}
