#include "module_table.h"

#include <algorithm>
#include <deque>

namespace platform {
namespace {

// A deque keeps the strings where they are when it grows, so the pointers
// that ModulePath hands out stay valid.
std::deque<std::string>& Modules() {
    static std::deque<std::string> modules;
    return modules;
}

// The open modules, in a fixed table rather than a container of their own,
// which would cost the kit more code than the few it ever keeps.
struct OpenModule {
    HMODULE handle;
    int file;
};
OpenModule openModules[kMaxOpenModules];

}  // namespace

HMODULE RegisterModule(const std::string& path) {
    auto& modules = Modules();
    // An open module is not its path, which may name another file by now.
    auto found = std::find(modules.begin(), modules.end(), path);
    while (found != modules.end() &&
           ModuleDescriptor(static_cast<HMODULE>(found - modules.begin() + 1)) >= 0) {
        found = std::find(found + 1, modules.end(), path);
    }
    if (found != modules.end()) return static_cast<HMODULE>(found - modules.begin() + 1);
    modules.push_back(path);
    return static_cast<HMODULE>(modules.size());
}

HMODULE RegisterOpenModule(const std::string& name, int file) {
    for (OpenModule& open : openModules) {
        if (open.handle != 0) continue;
        auto& modules = Modules();
        modules.push_back(name);
        open = {static_cast<HMODULE>(modules.size()), file};
        return open.handle;
    }
    return 0;
}

const std::string* ModulePath(HMODULE handle) {
    const auto& modules = Modules();
    if (handle == 0 || handle > modules.size()) return nullptr;
    return &modules[handle - 1];
}

int ModuleDescriptor(HMODULE handle) {
    for (const OpenModule& open : openModules) {
        if (handle != 0 && open.handle == handle) return open.file;
    }
    return -1;
}

}  // namespace platform
