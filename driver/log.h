// The kit's texts: formatted into strings that grow to fit, and printed to
// the console and the log. Every message of the kit goes through LogPrintf:
// to the console, and once the run has started its log, appended to the log
// file too. LogPrintf takes no run (texts come from before the run has found
// its installation, and from routines that hold none), so this module keeps
// which run's log it appends to, from StartLog until that run ends.
#pragma once

#include <cstdarg>
#include <string>

#include "kit.h"

// printf-style formatting into a string that grows to fit, so that no text is
// ever cut short or written past a fixed buffer.
std::string FormatTextV(const char* format, std::va_list args);
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// From now on every text is appended to the run's LogPath as well, under a
// header of its own that opens this run's part of the log. The entry point
// calls it once, when the user has confirmed the update.
void StartLog(KitRun& run);

// Texts no longer reach the run's log: the run has ended. KitRun's
// destructor calls it.
void StopLog(const KitRun& run);

// Prints the formatted text to standard output, flushes it, appends it to the
// log (after the run's header, the first time the log opens) and returns the
// text's length. A log that cannot be opened is passed over in silence.
int LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
