// Finding the product's installation directory.
#pragma once

#include "kit.h"

// Fills InstallDir with the directory of the product's loaded module, or else
// with a path the user types (asked once). Returns 1 when it names an
// existing directory short enough for every path the kit derives from it;
// otherwise reports why and returns 0.
int FindInstallDir(PathBuffer& InstallDir, const product::Product& product);
