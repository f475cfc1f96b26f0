/*
 * Decides whether an output may be written, and carries "-" streams through files in a TempDir's
 * private directory. SaveStdin fills a new file there from standard input, and CopyToStdout sends
 * a finished file out, both moving bytes with Pump. Results are errno values, with 0 for success.
 */
#include "outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace cli {
namespace {

// Copies from one descriptor to another until the end of input. 0 or errno.
int Pump(int from, int to) {
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // write may take fewer bytes than asked, so the rest of this chunk is offered again until
        // all got bytes are out.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno != EINTR) return errno;
            if (put > 0) done += put;
        }
    }
}

}  // namespace

std::string RefusalToReplace(const std::string& path, bool force) {
    struct stat st {};
    // lstat is used rather than stat, so a dangling link still counts as existing. Any failure of
    // lstat lets the write go ahead.
    if (force || lstat(path.c_str(), &st) != 0) return "";
    return "already exists (give -f to replace it)";
}

std::string RefusalToWriteTerminal(bool force) {
    if (force || isatty(STDOUT_FILENO) != 1) return "";
    return "standard output is a terminal (give -f to write binary data to it)";
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/trevik-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        error_ = errno;
        return;
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

int SaveStdin(const std::string& path) {
    // O_EXCL makes this fail with EEXIST rather than write into a file already at path.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int error = Pump(STDIN_FILENO, fd);
    // A close error is reported only when the copy itself succeeded, so the first error wins.
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

int CopyToStdout(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = Pump(fd, STDOUT_FILENO);
    close(fd);
    return error;
}

}  // namespace cli
