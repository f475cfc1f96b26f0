/*
 * Prints the tools' messages in one shape, failures and notes on standard error and the version on
 * standard output, and returns the matching exit code so a caller can return the message's result
 * directly.
 */
#include "messages.h"

#include <cstring>
#include <iostream>

namespace cli {

int Fail(std::string_view program, std::string_view what, std::string_view path,
         std::string_view reason) {
    std::cerr << program << ": " << what << ": '" << path << "': " << reason << '\n';
    return kExitFailure;
}

int UsageError(std::string_view command, std::string_view reason) {
    std::cerr << command << ": " << reason << " (see '" << command << " --help')\n";
    return kExitUsage;
}

void Note(std::string_view program, std::string_view text) {
    std::cerr << program << ": " << text << '\n';
}

int PrintVersion(std::string_view program) {
    std::cout << program << " (Trevik) " << TREVIK_VERSION << '\n';
    return kExitOk;
}

std::string ErrorText(int error) {
    // The text is copied into a std::string because strerror's buffer may be overwritten by a
    // later call.
    return std::strerror(error);
}

}  // namespace cli
