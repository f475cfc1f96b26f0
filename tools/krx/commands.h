// The subcommands of krx. Each takes the arguments after its own name and
// returns the process exit code: 0 success, 1 failure, 2 usage error.
#pragma once

namespace krxtool {

int RunApply(int argc, char** argv);
int RunInfo(int argc, char** argv);
int RunCrc(int argc, char** argv);
int RunDiff(int argc, char** argv);
int RunCompact(int argc, char** argv);
int RunExpand(int argc, char** argv);

}  // namespace krxtool
