// Command-line arguments as the tools read them: long options (--name,
// --name=value, --name value), short ones (-f, -qf, -o FILE, -oFILE), "--"
// to end the options, and "-" as an operand (standard input or output).
// --help (-h) and --version are known to every command.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

struct Option {
    std::string_view name;  // "--force"
    char shortName = 0;     // 'f', or 0 for none
    bool takesValue = false;
};

struct ParsedArgs {
    std::vector<std::pair<std::string, std::string>> options;  // long name, value ("" for flags)
    std::vector<std::string> operands;
    std::string error;  // non-empty when the arguments could not be read

    bool Has(std::string_view name) const;
    std::optional<std::string> Value(std::string_view name) const;  // the last one given
    std::vector<std::string> Values(std::string_view name) const;   // every one, in order
};

ParsedArgs ParseArgs(std::span<char* const> args, std::span<const Option> options);

}  // namespace cli
