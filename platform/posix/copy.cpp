// Copying a file and replacing a module. Both put the new content in place
// through ReplaceFile, so neither leaves a half-written file, and both reach
// their files through Locate, so neither follows a link inside the trusted
// tree. They differ in what they refuse: a copy, like OS/2's, will not
// overwrite a read-only file or a module that a running process uses;
// replacing a module is the way to update exactly such a file.
#include <sys/stat.h>

#include "file_in_use.h"
#include "os2.h"
#include "replace_file.h"

extern "C" APIRET DosCopy(PCSZ pszSrc, PCSZ pszDst, ULONG ulOptions) {
    if ((ulOptions & ~static_cast<ULONG>(DCPY_EXISTING)) != 0) return ERROR_INVALID_PARAMETER;
    krx::Fd in;
    struct stat source {};
    if (const APIRET rc = platform::OpenSource(pszSrc, in, source); rc != NO_ERROR) return rc;
    const platform::Location to = platform::Locate(pszDst);
    struct stat target {};
    bool exists = false;
    if (const APIRET rc = platform::StatTarget(to, target, exists); rc != NO_ERROR) return rc;
    if (exists) {
        if ((ulOptions & DCPY_EXISTING) == 0) return ERROR_ACCESS_DENIED;
        if (!S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode)) return ERROR_ACCESS_DENIED;
        // Read-only is the absence of the owner write bit, honoured also for
        // root, who could otherwise write anything.
        if (S_ISREG(target.st_mode) && (target.st_mode & S_IWUSR) == 0) return ERROR_ACCESS_DENIED;
        if (S_ISREG(target.st_mode) && platform::FileInUse(pszDst)) return ERROR_SHARING_VIOLATION;
    }
    return platform::ReplaceFile(in.get(), source, to,
                                 platform::InheritedOwnership(source, exists ? &target : nullptr));
}

extern "C" APIRET DosReplaceModule(PCSZ pszOldModule, PCSZ pszNewModule, PCSZ pszBackupModule) {
    if (pszBackupModule != nullptr) return ERROR_INVALID_PARAMETER;
    krx::Fd in;
    struct stat replacement {};
    if (const APIRET rc = platform::OpenSource(pszNewModule, in, replacement); rc != NO_ERROR) {
        return rc;
    }
    const platform::Location at = platform::Locate(pszOldModule);
    struct stat old {};
    bool exists = false;
    if (const APIRET rc = platform::StatTarget(at, old, exists); rc != NO_ERROR) return rc;
    if (exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) return ERROR_ACCESS_DENIED;
    return platform::ReplaceFile(
        in.get(), replacement, at,
        platform::InheritedOwnership(replacement, exists ? &old : nullptr));
}
