// Paths in the kit's fixed buffers.
#pragma once

#include "kit.h"

// Formats a path into out. A path that does not fit is never cut short: out
// is left empty and the result is false.
bool FormatPath(PathBuffer& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when anything, file or directory, exists at path.
bool PathExists(const char* path);
