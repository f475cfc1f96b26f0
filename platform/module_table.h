// Module handles. A handle stands for the path of a module file; the table
// lives for the whole process, so a handle stays valid once it was given out.
#pragma once

#include <string>

#include "os2.h"

namespace platform {

// The handle of a path; the same path always gets the same handle. Never 0.
HMODULE RegisterModule(const std::string& path);

// The path of a handle, or nullptr for a handle that was never given out.
const std::string* ModulePath(HMODULE handle);

}  // namespace platform
