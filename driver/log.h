// Console and log output. Every message of the kit goes through LogPrintf:
// to the console, and once LogPath is set, appended to the log file too.
#pragma once

#include "kit.h"

extern PathBuffer LogPath;    // empty until the entry point sets it
extern int LogHeaderWritten;  // 1 once this run's header is in the log

// Prints the formatted text to standard output, flushes it, appends it to the
// log (after the run's header, the first time the log opens) and returns the
// text's length. A log that cannot be opened is passed over in silence.
int LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
