#include "cli.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace krxtool {

int UsageError(std::string_view command, std::string_view reason) {
    std::cerr << "krx " << command << ": " << reason << " (see 'krx " << command << " --help')\n";
    return kExitUsage;
}

int Failure(std::string_view message) {
    std::cerr << "krx: " << message << '\n';
    return kExitFailure;
}

bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

bool ParsedArgs::Has(std::string_view name) const {
    return std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.first == name; });
}

std::optional<std::string> ParsedArgs::Value(std::string_view name) const {
    for (auto it = options.rbegin(); it != options.rend(); ++it) {
        if (it->first == name) return it->second;
    }
    return std::nullopt;
}

ParsedArgs ParseArgs(int argc, char** argv, const std::vector<std::string_view>& valueOptions,
                     const std::vector<std::string_view>& flagOptions) {
    ParsedArgs parsed;
    auto known = [](const auto& list, std::string_view name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    bool optionsDone = false;
    for (int i = 0; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            parsed.operands.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        // --name=value is accepted as well as --name value.
        std::string name(arg.substr(0, arg.find('=')));
        if (known(flagOptions, name) && name.size() == arg.size()) {
            parsed.options.emplace_back(name, "");
        } else if (known(valueOptions, name)) {
            if (name.size() < arg.size()) {
                parsed.options.emplace_back(name, std::string(arg.substr(name.size() + 1)));
            } else if (i + 1 < argc) {
                parsed.options.emplace_back(name, argv[++i]);
            } else {
                parsed.error = "option " + name + " needs a value";
                return parsed;
            }
        } else {
            parsed.error = "unknown option " + std::string(arg);
            return parsed;
        }
    }
    return parsed;
}

std::optional<std::string> ReadSecretFile(const std::string& path) {
    std::string line;
    if (path == "-") {
        if (!std::getline(std::cin, line)) return std::nullopt;
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in || !std::getline(in, line)) return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace krxtool
