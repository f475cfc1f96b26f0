/*
 * Splits a command's arguments into options and operands in one pass, stopping at the first error.
 * Long options take a value after '=' or from the next argument. Short letters can be clustered,
 * and a letter that takes a value consumes the rest of its argument or the next one. --help and
 * --version are accepted by every command and are looked up before the command's own table.
 * ParsedArgs keeps options in the order given, so Value sees the last occurrence and Values sees
 * all of them.
 */
#include "args.h"

#include <algorithm>
#include <array>

namespace cli {
namespace {

constexpr std::array<Option, 2> kEveryCommand = {{{"--help", 'h', false}, {"--version", 0, false}}};

class Parser {
  public:
    Parser(std::span<char* const> args, std::span<const Option> options)
        : args_(args), options_(options) {}

    ParsedArgs Run() {
        bool optionsDone = false;
        // The loop ends as soon as any step sets error, so later arguments are not examined.
        for (i_ = 0; i_ < args_.size() && parsed_.error.empty(); ++i_) {
            const std::string_view arg = args_[i_];
            // Everything after "--", a lone "-", and any argument not starting with '-' is an
            // operand.
            if (optionsDone || arg.size() < 2 || arg[0] != '-') {
                parsed_.operands.emplace_back(arg);
            } else if (arg == "--") {
                optionsDone = true;
            } else if (arg[1] == '-') {
                Long(arg);
            } else {
                Shorts(arg);
            }
        }
        return std::move(parsed_);
    }

  private:
    // kEveryCommand is searched first, so a command option with the same name or letter is never
    // reached.
    const Option* Find(auto matches) const {
        for (const auto& list : {std::span<const Option>(kEveryCommand), options_}) {
            const auto it = std::find_if(list.begin(), list.end(), matches);
            if (it != list.end()) return &*it;
        }
        return nullptr;
    }

    // The value of an option: the rest of its argument, else the next one.
    void TakeValue(const Option& option, std::string_view attached, bool hasAttached) {
        if (hasAttached) {
            parsed_.options.emplace_back(option.name, attached);
        } else if (i_ + 1 < args_.size()) {
            parsed_.options.emplace_back(option.name, args_[++i_]);
        } else {
            parsed_.error = "option " + std::string(option.name) + " needs a value";
        }
    }

    void Long(std::string_view arg) {
        const std::size_t equals = arg.find('=');
        // With no '=', substr(0, npos) keeps the whole argument as the name.
        const std::string_view name = arg.substr(0, equals);
        const Option* option = Find([&](const Option& o) { return o.name == name; });
        if (option == nullptr) {
            parsed_.error = "unknown option " + std::string(name);
        } else if (option->takesValue) {
            // "--label=" counts as an attached empty value, so it stores "" rather than consuming
            // the next argument.
            TakeValue(*option, equals == arg.npos ? "" : arg.substr(equals + 1),
                      equals != arg.npos);
        } else if (equals != arg.npos) {
            parsed_.error = "option " + std::string(name) + " takes no value";
        } else {
            parsed_.options.emplace_back(name, "");
        }
    }

    void Shorts(std::string_view arg) {
        // For "-qb8", q is stored, then b takes "8"; "-qb" followed by "8" takes the next argument
        // instead.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const char letter = arg[k];
            // --version has shortName 0, which no character of a C-string argument can equal.
            const Option* option = Find([&](const Option& o) { return o.shortName == letter; });
            if (option == nullptr) {
                parsed_.error = "unknown option -" + std::string(1, letter);
                return;
            }
            if (option->takesValue) {
                TakeValue(*option, arg.substr(k + 1), k + 1 < arg.size());
                return;
            }
            parsed_.options.emplace_back(option->name, "");
        }
    }

    std::span<char* const> args_;
    std::span<const Option> options_;
    std::size_t i_ = 0;
    ParsedArgs parsed_;
};

}  // namespace

bool ParsedArgs::Has(std::string_view name) const {
    return std::any_of(options.begin(), options.end(),
                       [&](const auto& o) { return o.first == name; });
}

std::optional<std::string> ParsedArgs::Value(std::string_view name) const {
    // Searching from the end makes the last occurrence win: "--label a --label b" gives "b".
    for (auto it = options.rbegin(); it != options.rend(); ++it) {
        if (it->first == name) return it->second;
    }
    return std::nullopt;
}

// Keeps every occurrence in command-line order, for options that may repeat.
std::vector<std::string> ParsedArgs::Values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : options) {
        if (key == name) values.push_back(value);
    }
    return values;
}

ParsedArgs ParseArgs(std::span<char* const> args, std::span<const Option> options) {
    return Parser(args, options).Run();
}

}  // namespace cli
