#include "install_dir.h"

#include <cstring>

#include "dialogue.h"
#include "log.h"
#include "paths.h"

namespace {

// One of the product's own modules (row 2 of TargetFiles): where it is
// loaded from is where the product is installed.
constexpr const char* kProductModule = "VTRLMD02";

void DirectoryOfLoadedModule(PathBuffer& dir) {
    HMODULE module = 0;
    if (DosQueryModuleHandle(kProductModule, &module) != NO_ERROR) return;
    DosQueryModuleName(module, kPathSize, dir);
    if (char* separator = std::strrchr(dir, '/')) *separator = '\0';
}

void ReportTooLong(std::size_t length) {
    LogPrintf(
        "Error.  The path of the Vantrel installation directory is too long: %lu "
        "characters, at most %lu are supported.\n",
        static_cast<unsigned long>(length), static_cast<unsigned long>(MaxInstallDirLength()));
}

// Every path the kit forms from the installation's goes into TREVIK1.CMD in
// double quotes, one command a line, and into the log a text a line: a line
// end or a double quote in it would end the quoted path or the command
// early, and what follows would be read as a command of its own.
bool Writable(const PathBuffer& dir) {
    for (const char* c = dir; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7F || byte == '"') return false;
    }
    return true;
}

bool Usable(const PathBuffer& dir) {
    return dir[0] != '\0' && PathExists(dir);
}

}  // namespace

int FindInstallDir(PathBuffer& InstallDir) {
    std::memset(InstallDir, 0, kPathSize);
    DirectoryOfLoadedModule(InstallDir);
    if (!Usable(InstallDir)) {
        // A look at the processes remembered for the install must not
        // outlive a wait for the user.
        DosForgetModuleUse();
        const std::size_t typed = AskInstallDir(InstallDir);
        if (typed >= kPathSize) {
            ReportTooLong(typed);
            return 0;
        }
    }
    if (!Usable(InstallDir)) {
        LogPrintf("Error.  Could not find Vantrel installation directory.\n");
        return 0;
    }
    if (std::strlen(InstallDir) > MaxInstallDirLength()) {
        ReportTooLong(std::strlen(InstallDir));
        return 0;
    }
    if (!Writable(InstallDir)) {
        LogPrintf(
            "Error.  The path of the Vantrel installation directory holds a control character\n"
            "or a double quote, which the batch file of a failed install cannot hold safely.\n");
        return 0;
    }
    return 1;
}
