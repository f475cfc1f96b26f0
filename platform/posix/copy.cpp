// Copying a file and replacing a module. Both put the new content in place
// through ReplaceFile, so neither leaves a half-written file. They differ in
// what they refuse: a copy, like OS/2's, will not overwrite a read-only file
// or a module that a running process uses; replacing a module is the way to
// update exactly such a file.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "errors.h"
#include "file_in_use.h"
#include "os2.h"
#include "replace_file.h"

namespace {

// Stats a source file: NO_ERROR, ERROR_FILE_NOT_FOUND, or ERROR_ACCESS_DENIED
// for something that is not a regular file.
APIRET StatSource(PCSZ path, struct stat& st) {
    if (stat(path, &st) != 0) return platform::FromErrno(errno);
    return S_ISREG(st.st_mode) ? NO_ERROR : ERROR_ACCESS_DENIED;
}

// Stats a target, which need not exist yet: exists tells whether it does.
APIRET StatTarget(PCSZ path, struct stat& st, bool& exists) {
    exists = stat(path, &st) == 0;
    if (!exists && errno != ENOENT) return platform::FromErrno(errno, ERROR_PATH_NOT_FOUND);
    return NO_ERROR;
}

}  // namespace

extern "C" APIRET DosCopy(PCSZ pszSrc, PCSZ pszDst, ULONG ulOptions) {
    if ((ulOptions & ~static_cast<ULONG>(DCPY_EXISTING)) != 0) return ERROR_INVALID_PARAMETER;
    struct stat source {};
    if (const APIRET rc = StatSource(pszSrc, source); rc != NO_ERROR) return rc;
    struct stat target {};
    bool exists = false;
    if (const APIRET rc = StatTarget(pszDst, target, exists); rc != NO_ERROR) return rc;
    if (exists) {
        if ((ulOptions & DCPY_EXISTING) == 0 || !S_ISREG(target.st_mode)) {
            return ERROR_ACCESS_DENIED;
        }
        // Read-only is the absence of the owner write bit, honoured also for
        // root, who could otherwise write anything.
        if ((target.st_mode & S_IWUSR) == 0) return ERROR_ACCESS_DENIED;
        if (platform::FileInUse(pszDst)) return ERROR_SHARING_VIOLATION;
    }
    return platform::ReplaceFile(pszSrc, source, pszDst,
                                 platform::InheritedOwnership(source, exists ? &target : nullptr));
}

extern "C" APIRET DosReplaceModule(PCSZ pszOldModule, PCSZ pszNewModule, PCSZ pszBackupModule) {
    if (pszBackupModule != nullptr) return ERROR_INVALID_PARAMETER;
    struct stat replacement {};
    if (const APIRET rc = StatSource(pszNewModule, replacement); rc != NO_ERROR) return rc;
    struct stat old {};
    bool exists = false;
    if (const APIRET rc = StatTarget(pszOldModule, old, exists); rc != NO_ERROR) return rc;
    if (exists && !S_ISREG(old.st_mode)) return ERROR_ACCESS_DENIED;
    return platform::ReplaceFile(
        pszNewModule, replacement, pszOldModule,
        platform::InheritedOwnership(replacement, exists ? &old : nullptr));
}
