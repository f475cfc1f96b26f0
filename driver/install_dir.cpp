#include "install_dir.h"

#include <cstring>

#include "dialogue.h"
#include "log.h"
#include "paths.h"

namespace {

// One of the product's own modules: where it is loaded from is where the
// product is installed. The system knows a module by its name less the
// extension. A product without one is always asked for.
void DirectoryOfLoadedModule(PathBuffer& dir, const product::Product& product) {
    HMODULE module = 0;
    if (product.module.empty() ||
        DosQueryModuleHandle(product::BaseName(product.module).c_str(), &module) != NO_ERROR) {
        return;
    }
    DosQueryModuleName(module, kPathSize, dir);
    if (char* separator = std::strrchr(dir, '/')) *separator = '\0';
}

void ReportTooLong(std::size_t length, const product::Product& product) {
    LogPrintf(
        "Error.  The path of the %s installation directory is too long: %lu "
        "characters, at most %lu are supported.\n",
        product.name.c_str(), static_cast<unsigned long>(length),
        static_cast<unsigned long>(MaxInstallDirLength(product)));
}

// Every path the kit forms from the installation's goes into the batch file in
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

int FindInstallDir(PathBuffer& InstallDir, const product::Product& product) {
    std::memset(InstallDir, 0, kPathSize);
    DirectoryOfLoadedModule(InstallDir, product);
    if (!Usable(InstallDir)) {
        // A look at the processes remembered for the install must not
        // outlive a wait for the user.
        DosForgetModuleUse();
        const std::size_t typed = AskInstallDir(InstallDir, product);
        if (typed >= kPathSize) {
            ReportTooLong(typed, product);
            return 0;
        }
    }
    if (!Usable(InstallDir)) {
        LogPrintf("Error.  Could not find %s installation directory.\n", product.name.c_str());
        return 0;
    }
    if (std::strlen(InstallDir) > MaxInstallDirLength(product)) {
        ReportTooLong(std::strlen(InstallDir), product);
        return 0;
    }
    if (!Writable(InstallDir)) {
        LogPrintf(
            "Error.  The path of the %s installation directory holds a control character\n"
            "or a double quote, which the batch file of a failed install cannot hold safely.\n",
            product.name.c_str());
        return 0;
    }
    return 1;
}
