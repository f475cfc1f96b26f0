// Module handles. A handle stands for a module file: one known by its path,
// opened anew for each read, or a file opened once and read through that
// descriptor from then on (the process's own executable). The table lives for
// the whole process, so a handle stays valid once it was given out.
#pragma once

#include <string>

#include "os2.h"

namespace platform {

// The handle of a path; the same path always gets the same handle. Never 0.
HMODULE RegisterModule(const std::string& path);

// A handle of its own for a file open as file, which the table keeps open
// for the rest of the process; name is what DosQueryModuleName tells of it.
// A process keeps few (the kit one, its executable): 0 once
// kMaxOpenModules are kept.
inline constexpr int kMaxOpenModules = 4;
HMODULE RegisterOpenModule(const std::string& name, int file);

// The path of a handle (the name of an open one), or nullptr for a handle
// that was never given out.
const std::string* ModulePath(HMODULE handle);

// The descriptor kept for an open module; -1 for a module known by its path
// alone, or a handle never given out.
int ModuleDescriptor(HMODULE handle);

}  // namespace platform
