// Putting a new file at an installed path while the product may be running.
#pragma once

#include "os2.h"

struct Placement {
    const char* outcome;  // "OK\n" or "Replaced\n"; nullptr when neither worked
    APIRET replaceError;  // the module replacement's result when neither worked
};

// Copies from over to; when the copy is refused (the file is a module in use,
// or read-only), replaces the module at to with from instead.
Placement PlaceFile(const char* from, const char* to);

// Makes path an ordinary file: not read-only, hidden or system. Returns the
// result of setting the attributes; callers do not need it.
APIRET ClearFileAttributes(const char* path);
