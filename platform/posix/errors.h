// POSIX error numbers in OS/2's terms.
#pragma once

#include "os2.h"

namespace platform {

// Maps errno to the OS/2 error number. ENOENT means different things to
// different calls (a file or a directory on the way), so the caller says
// which number it stands for.
APIRET FromErrno(int error, APIRET whenMissing = ERROR_FILE_NOT_FOUND);

}  // namespace platform
