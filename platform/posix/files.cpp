// Directories and plain deletion.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors.h"
#include "os2.h"
#include "stdio_file.h"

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

extern "C" ULONG DosIsSymbolicLink(PCSZ pszPath) {
    struct stat st {};
    return lstat(pszPath, &st) == 0 && S_ISLNK(st.st_mode) ? 1 : 0;
}

// O_NOFOLLOW: a link planted where the file should be would otherwise have
// a privileged writer append to whatever it names.
StdioFile OpenForAppend(const char* path) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "a");
    if (file == nullptr) close(fd);
    return StdioFile(file);
}
