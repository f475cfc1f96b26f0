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

}  // namespace

HMODULE RegisterModule(const std::string& path) {
    auto& modules = Modules();
    const auto found = std::find(modules.begin(), modules.end(), path);
    if (found != modules.end()) return static_cast<HMODULE>(found - modules.begin() + 1);
    modules.push_back(path);
    return static_cast<HMODULE>(modules.size());
}

const std::string* ModulePath(HMODULE handle) {
    const auto& modules = Modules();
    if (handle == 0 || handle > modules.size()) return nullptr;
    return &modules[handle - 1];
}

}  // namespace platform
