/*
 * Implements the steps the krx commands share. Messages get the "krx" prefix. Argument reading
 * settles --help, --version and parse errors before a command runs. In the password lookup, a
 * --password-file line overrides a --password value.
 */
#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <span>

namespace krxtool {
namespace {

// The first line of a file ("-" for standard input), without its line end.
std::optional<std::string> ReadSecretFile(const std::string& path) {
    std::string line;
    if (path == "-") {
        // Input that ends before any character gives no password, while an empty first line gives
        // an empty one.
        if (!std::getline(std::cin, line)) return std::nullopt;
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in || !std::getline(in, line)) return std::nullopt;
    }
    // A CRLF line end leaves its carriage return in the line, so it is dropped here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

int Fail(std::string_view what, std::string_view path, std::string_view reason) {
    return cli::Fail("krx", what, path, reason);
}

int UsageError(std::string_view command, std::string_view reason) {
    return cli::UsageError("krx " + std::string(command), reason);
}

int ReadError(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    // Opening a directory read-only succeeds, so fstat is used to tell a directory apart and
    // report EISDIR.
    const int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    close(fd);
    return error;
}

std::optional<int> ReadArgs(const Command& command, int argc, char** argv, cli::ParsedArgs& args) {
    args = cli::ParseArgs(std::span<char* const>(argv, static_cast<std::size_t>(argc)),
                          command.options);
    // --help is looked at before the parse error, so the help prints even beside a bad option.
    if (args.Has("--help")) {
        std::cout << command.help;
        return kExitOk;
    }
    if (args.Has("--version")) return cli::PrintVersion("krx");
    if (!args.error.empty()) return UsageError(command.name, args.error);
    return std::nullopt;
}

std::optional<std::string> Password(const cli::ParsedArgs& args, std::optional<int>& failed) {
    std::optional<std::string> password = args.Value("--password");
    if (auto file = args.Value("--password-file")) {
        // errno is cleared so that a value left by earlier calls is not taken for a read failure.
        errno = 0;
        password = ReadSecretFile(*file);
        if (!password) {
            const std::string reason = errno != 0 ? cli::ErrorText(errno) : "it holds no line";
            failed = Fail("cannot read the password", *file, reason);
        }
    }
    return password;
}

}  // namespace krxtool
