// Whether a running process uses a file: the test that makes DosCopy refuse
// a module in use.
#pragma once

#include <string>

namespace platform {

// True when a running process maps or executes the file at path. While the
// platform remembers module use (DosRememberModuleUse), the answer comes from
// the one look at every process that the first question about a file of the
// same directory took.
bool FileInUse(const std::string& path);

}  // namespace platform
