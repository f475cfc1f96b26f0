// Small helpers shared by the krx subcommands: usage errors and option reading.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krxtool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Prints "krx: <reason>" and a pointer to --help on standard error; returns kExitUsage.
int UsageError(std::string_view command, std::string_view reason);

// Prints "krx: <message>" on standard error; returns kExitFailure.
int Failure(std::string_view message);

bool IsHelp(std::string_view arg);

// Arguments split into options and operands. Options that take a value are
// named in valueOptions; "--" ends the options.
struct ParsedArgs {
    std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for flags)
    std::vector<std::string> operands;
    std::string error;  // non-empty when the arguments could not be read

    bool Has(std::string_view name) const;
    std::optional<std::string> Value(std::string_view name) const;  // last one given
};

ParsedArgs ParseArgs(int argc, char** argv, const std::vector<std::string_view>& valueOptions,
                     const std::vector<std::string_view>& flagOptions);

// Reads a secret from a file ("-" for standard input): its first line, without the line end.
std::optional<std::string> ReadSecretFile(const std::string& path);

}  // namespace krxtool
