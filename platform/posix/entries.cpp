// What a path holds, judged without following it, and the services that
// make the product's links and give its files their permission bits. Every
// path is reached through Locate, so nothing inside the trusted tree is
// reached through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "atomic_file.h"
#include "errors.h"
#include "os2.h"
#include "tree.h"

extern "C" APIRET DosQueryPathKind(PCSZ pszPath, ULONG* pulKind) {
    *pulKind = PATHKIND_NOTHING;
    const platform::Location at = platform::Locate(pszPath);
    struct stat st {};
    const int error = !at ? at.error
                      : fstatat(at.directory.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
                          ? errno
                          : 0;
    // A path whose directory is missing, or is not one, holds nothing.
    if (error == ENOENT || error == ENOTDIR) return NO_ERROR;
    if (error != 0) return platform::FromErrno(error, ERROR_PATH_NOT_FOUND);
    *pulKind = S_ISREG(st.st_mode)   ? PATHKIND_FILE
               : S_ISLNK(st.st_mode) ? PATHKIND_LINK
               : S_ISDIR(st.st_mode) ? PATHKIND_DIRECTORY
                                     : PATHKIND_OTHER;
    return NO_ERROR;
}

extern "C" APIRET DosQueryLink(PCSZ pszPath, PCHAR pszTarget, ULONG cbTarget) {
    if (cbTarget == 0) return ERROR_BUFFER_OVERFLOW;
    pszTarget[0] = '\0';
    const platform::Location at = platform::Locate(pszPath);
    if (!at) return platform::FromErrno(at.error, ERROR_PATH_NOT_FOUND);
    const ssize_t length = readlinkat(at.directory.get(), at.name.c_str(), pszTarget, cbTarget);
    if (length < 0) return platform::FromErrno(errno);
    if (static_cast<ULONG>(length) >= cbTarget) {
        pszTarget[0] = '\0';
        return ERROR_BUFFER_OVERFLOW;
    }
    pszTarget[length] = '\0';
    return NO_ERROR;
}

extern "C" APIRET DosCreateLink(PCSZ pszTarget, PCSZ pszPath) {
    const platform::Location at = platform::Locate(pszPath);
    if (!at) return platform::FromErrno(at.error, ERROR_PATH_NOT_FOUND);
    return platform::FromErrno(krx::CommitLink(at.directory.get(), at.name, pszTarget),
                               ERROR_PATH_NOT_FOUND);
}

// The file or directory itself, never what a link there names.
extern "C" APIRET DosSetPathMode(PCSZ pszPath, ULONG ulMode) {
    if ((ulMode & ~07777UL) != 0) return ERROR_INVALID_PARAMETER;
    const platform::Location at = platform::Locate(pszPath);
    if (!at) return platform::FromErrno(at.error, ERROR_PATH_NOT_FOUND);
    return platform::SetModeAt(at, 0, static_cast<mode_t>(ulMode));
}
