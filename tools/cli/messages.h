// The one message style of the tools, their exit codes and --version.
//
//   krx: cannot read OLD: 'app.old': No such file or directory
//   krx: cannot apply patch: 'fix.krx': wrong password (status 12)
//   krx apply: expected PATCH OLD NEW (see 'krx apply --help')
//
// A failure names what failed, the file it concerns in quotes, and the
// reason; an engine status adds its number, and a next step where one helps.
#pragma once

#include <string>
#include <string_view>

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// "<program>: <what>: '<path>': <reason>" on standard error; returns kExitFailure.
int Fail(std::string_view program, std::string_view what, std::string_view path,
         std::string_view reason);

// "<command>: <reason> (see '<command> --help')" on standard error, where
// command is "krx apply" or "trevik-pack"; returns kExitUsage.
int UsageError(std::string_view command, std::string_view reason);

// "<program>: <text>" on standard error, for -v.
void Note(std::string_view program, std::string_view text);

// "<program> (Trevik) <version>" on standard output; returns kExitOk.
int PrintVersion(std::string_view program);

// The system's text for an errno value.
std::string ErrorText(int error);

}  // namespace cli
