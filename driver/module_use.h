// A phase that places many files holds, for as long as it runs, the one look
// at which modules running processes use, instead of one look per file.
#pragma once

#include "os2.h"

class ModuleUseSnapshot {
  public:
    ModuleUseSnapshot() { DosRememberModuleUse(); }
    ~ModuleUseSnapshot() { DosForgetModuleUse(); }
    ModuleUseSnapshot(const ModuleUseSnapshot&) = delete;
    ModuleUseSnapshot& operator=(const ModuleUseSnapshot&) = delete;
};
