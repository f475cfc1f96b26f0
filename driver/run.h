// The kit's run, from the command line to the exit code.
#pragma once

// Runs the kit with the program's arguments and returns the exit code: 0 when
// the update was applied or the user declined it, 1 otherwise.
int RunKit(int argc, char** argv);

// The part of the run after the patches are exported: the remaining phases,
// the closing texts and the clean-up. Returns the run state ok: 1 when the
// installation was updated, else 0.
int ApplyUpdate(const char* InstallDir, const char* WorkDir, const char* PatchedDir);
