// Whether a running process uses a file: the test that makes DosCopy refuse
// a module in use.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "proc_scan.h"

namespace platform {

// True when a running process maps or executes the file at path. While the
// platform remembers module use (DosRememberModuleUse), the answer comes from
// the one look at every process that the first question took.
bool FileInUse(const std::string& path);

// FindUsedFile for a question that is not itself remembered (a module by
// name). While module use is remembered and its look is not yet taken, the
// same pass over the processes takes it: one pass then serves both the
// question and the copies that follow.
std::optional<FoundFile> FindUsedFileTakingLook(const std::function<bool(const UsedFile&)>& match);

}  // namespace platform
