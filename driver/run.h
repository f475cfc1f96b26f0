// The kit's run, from the command line to the exit code.
#pragma once

#include "paths.h"

// Runs the kit with the program's arguments and returns the exit code: 0 when
// the update was applied or the user declined it, 1 otherwise.
int RunKit(int argc, char** argv);

// The part of the run after the patches are exported (run_update.cpp): the
// remaining phases, the closing texts and the clean-up. Returns 1 when the
// installation was updated, else 0.
int ApplyUpdate(KitRun& run);
