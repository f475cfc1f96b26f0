// Modules by name. POSIX loaders keep no system-wide module list, so a module
// counts as loaded when some running process maps or executes a file whose
// name, less its extension, is the module's name.
//
// The kit, often run as root, takes the directory of that file for the
// product's installation and writes there with its own rights. Anyone can
// start a process that maps a file of any name, so only processes and files
// that root or the kit's own user control are believed.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "errors.h"
#include "file_in_use.h"
#include "module_table.h"
#include "os2.h"
#include "proc_scan.h"

namespace {

// "VTRLMD02" for "/opt/vantrel/VTRLMD02.DLL".
std::string_view Stem(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    const auto dot = path.rfind('.');
    if (dot != std::string_view::npos && dot > 0) path.remove_suffix(path.size() - dot);
    return path;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool TrustedUser(uid_t user) {
    return user == 0 || user == getuid();
}

// What is at the path now is judged, not the file the process opened: the
// kit works on the path, and a deleted file's path leads to a newer one.
bool TrustedFileAt(const std::string& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) return false;
    if (!S_ISREG(file.st_mode) || !TrustedUser(file.st_uid)) return false;
    const std::string directory = path.substr(0, path.rfind('/'));
    struct stat parent {};
    if (stat(directory.empty() ? "/" : directory.c_str(), &parent) != 0) return false;
    return S_ISDIR(parent.st_mode) && TrustedUser(parent.st_uid) &&
           (parent.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The real user is the one who started the process; a set-user-id program
// run by someone else does not make that someone trusted.
bool TrustedProcess(pid_t process) {
    const std::optional<uid_t> user = platform::RealUserOf(process);
    return user && TrustedUser(*user);
}

}  // namespace

extern "C" APIRET DosQueryModuleHandle(PCSZ pszModname, HMODULE* phmod) {
    if (pszModname == nullptr || *pszModname == '\0') return ERROR_MOD_NOT_FOUND;
    const std::string_view name(pszModname);
    const std::optional<platform::FoundFile> found =
        platform::FindUsedFileTakingLook([name](const platform::UsedFile& file) {
            // The name comes first: the scan passes every mapping of every process.
            if (!SameName(Stem(file.path), name)) return false;
            return TrustedProcess(file.process) && TrustedFileAt(std::string(file.path));
        });
    if (!found) return ERROR_MOD_NOT_FOUND;
    *phmod = platform::RegisterModule(found->path);
    return NO_ERROR;
}

extern "C" APIRET DosQueryModuleName(HMODULE hmod, ULONG cbName, PCHAR pch) {
    const std::string* path = platform::ModulePath(hmod);
    if (path == nullptr) return ERROR_INVALID_HANDLE;
    if (cbName == 0) return ERROR_BAD_LENGTH;
    if (path->size() >= cbName) {
        pch[0] = '\0';
        return ERROR_BAD_LENGTH;
    }
    std::memcpy(pch, path->c_str(), path->size() + 1);
    return NO_ERROR;
}

extern "C" APIRET DosLoadModule(PCHAR pszFailName, ULONG cbFailName, PCSZ pszModname,
                                HMODULE* phmod) {
    char resolved[PATH_MAX];
    if (realpath(pszModname, resolved) == nullptr) {
        const int error = errno;
        if (pszFailName != nullptr && cbFailName > 0) {
            std::snprintf(pszFailName, cbFailName, "%s", pszModname);
        }
        return platform::FromErrno(error);
    }
    *phmod = platform::RegisterModule(resolved);
    return NO_ERROR;
}
