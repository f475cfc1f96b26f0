// Modules by name. POSIX loaders keep no system-wide module list, so a module
// counts as loaded when some running process maps or executes a file whose
// name, less its extension, is the module's name.
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <string>
#include <string_view>

#include "errors.h"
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

}  // namespace

extern "C" APIRET DosQueryModuleHandle(PCSZ pszModname, HMODULE* phmod) {
    if (pszModname == nullptr || *pszModname == '\0') return ERROR_MOD_NOT_FOUND;
    std::string found;
    const bool loaded = platform::FindUsedFile([&](const platform::UsedFile& file) {
        if (!SameName(Stem(file.path), pszModname)) return false;
        found = file.path;
        return true;
    });
    if (!loaded) return ERROR_MOD_NOT_FOUND;
    *phmod = platform::RegisterModule(found);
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
