// The kit's process-wide values and constants. Each value is written once by
// the entry point before the phases run, and only read afterwards.
#pragma once

#include <cstddef>

#include "os2.h"

// Every path of the kit lives in a buffer of this size, terminator included,
// as on OS/2: at most 259 characters.
inline constexpr std::size_t kPathSize = 260;
using PathBuffer = char[kPathSize];

extern const char* const KitName;   // "Trevik15.1": names WorkDir and heads the log
extern const char* const KitLevel;  // "1"

extern int Unattended;     // 1 when started with /U: no confirmation is asked
extern HMODULE KitModule;  // the kit's own executable, which carries the payload
