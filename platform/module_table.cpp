#include "module_table.h"

#include <algorithm>
#include <deque>

namespace platform {
namespace {

struct Module {
    std::string path;
    int file = -1;  // kept open for the process; -1 when the path is read
};

// A deque keeps the entries where they are when it grows, so the pointers
// that ModulePath hands out stay valid.
std::deque<Module>& Modules() {
    static std::deque<Module> modules;
    return modules;
}

const Module* Find(HMODULE handle) {
    const auto& modules = Modules();
    if (handle == 0 || handle > modules.size()) return nullptr;
    return &modules[handle - 1];
}

}  // namespace

HMODULE RegisterModule(const std::string& path) {
    auto& modules = Modules();
    // An open module is not its path: what the path names may have changed.
    const auto found = std::find_if(modules.begin(), modules.end(), [&](const Module& module) {
        return module.file < 0 && module.path == path;
    });
    if (found != modules.end()) return static_cast<HMODULE>(found - modules.begin() + 1);
    modules.push_back({path});
    return static_cast<HMODULE>(modules.size());
}

HMODULE RegisterOpenModule(const std::string& name, int file) {
    auto& modules = Modules();
    modules.push_back({name, file});
    return static_cast<HMODULE>(modules.size());
}

const std::string* ModulePath(HMODULE handle) {
    const Module* module = Find(handle);
    return module != nullptr ? &module->path : nullptr;
}

int ModuleDescriptor(HMODULE handle) {
    const Module* module = Find(handle);
    return module != nullptr ? module->file : -1;
}

}  // namespace platform
