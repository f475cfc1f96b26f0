// Directories and plain deletion.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors.h"
#include "os2.h"

extern "C" APIRET DosCreateDir(PCSZ pszDirName, PVOID peaop2) {
    if (peaop2 != nullptr) return ERROR_INVALID_PARAMETER;
    if (mkdir(pszDirName, 0777) != 0) return platform::FromErrno(errno, ERROR_PATH_NOT_FOUND);
    return NO_ERROR;
}

extern "C" APIRET DosDeleteDir(PCSZ pszDir) {
    if (rmdir(pszDir) != 0) return platform::FromErrno(errno, ERROR_PATH_NOT_FOUND);
    return NO_ERROR;
}

extern "C" APIRET DosDelete(PCSZ pszFile) {
    // unlink would refuse a directory too, but with EISDIR on Linux and EPERM
    // elsewhere; asking first gives one answer on every system.
    struct stat st {};
    if (lstat(pszFile, &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    if (unlink(pszFile) != 0) return platform::FromErrno(errno);
    return NO_ERROR;
}
