#include "files.h"

Placement PlaceFile(const char* from, const char* to) {
    if (DosCopy(from, to, DCPY_EXISTING) == NO_ERROR) return {"OK\n", NO_ERROR};
    const APIRET replaced = DosReplaceModule(to, from, nullptr);
    if (replaced == NO_ERROR) return {"Replaced\n", NO_ERROR};
    return {nullptr, replaced};
}

// Read-only, hidden and system files are refused by deletes and overwrites.
// Only those three bits are cleared; whatever else the record says (a
// directory, the archive mark) is written back as it was read.
APIRET ClearFileAttributes(const char* path) {
    FILESTATUS3 status{};
    DosQueryPathInfo(path, FIL_STANDARD, &status, sizeof status);
    status.attrFile &= ~static_cast<ULONG>(FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM);
    return DosSetPathInfo(path, FIL_STANDARD, &status, sizeof status, 0);
}

bool FailedWhileWriting(APIRET error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == ERROR_READ_FAULT;
}

const char* WriteFailureReason(APIRET error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? "The disk is full.\n" : "";
}
