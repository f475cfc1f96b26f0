/*
 * Small POSIX helpers built on stat and fstat: opening a file for reading while refusing
 * directories, measuring and reading streams, querying a path's status, setting its times and
 * telling whether two paths lead to the same file. No state is shared, so the calls may come in
 * any order.
 */
#include "file.h"

#include <sys/stat.h>
#include <utime.h>

namespace krx {
namespace {

bool FileOrDirectory(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

}  // namespace

// On POSIX, fopen can succeed on a directory, so fstat checks what was opened. An fstat failure or
// a directory gives an empty File.
File File::OpenToRead(const char* path) {
    File file(std::fopen(path, "rb"));
    struct stat st {};
    if (file && (fstat(fileno(file.get()), &st) != 0 || S_ISDIR(st.st_mode))) return File();
    return file;
}

// The stream's position is put back afterwards. It is -1 when ftell fails or the stream cannot
// seek to its end.
std::int64_t StreamSize(std::FILE* stream) {
    const long here = std::ftell(stream);
    if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(stream);
    std::fseek(stream, here, SEEK_SET);
    return size;
}

// For "a\n\nb" the calls give "a", then "" (true), then "b" (true, with no final newline), then
// false.
bool ReadLine(std::FILE* stream, std::string& line) {
    line.clear();
    for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) {
        if (c == '\n') return true;
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

bool IsRegularStream(std::FILE* stream) {
    struct stat st {};
    return fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<FileStatus> StatusOf(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) return std::nullopt;
    return FileStatus{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size), st.st_atime,
                      st.st_mtime};
}

void SetFileTimes(const char* path, std::uint32_t accessTime, std::uint32_t writeTime) {
    const utimbuf times{static_cast<time_t>(accessTime), static_cast<time_t>(writeTime)};
    utime(path, &times);
}

// For "dir/x.krx" this gives "x.krx"; for "dir/" it gives an empty view.
std::string_view FileNameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool PathExists(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

bool IsRegularFile(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The answer is false when either path is missing or is neither a regular file nor a directory.
bool SameFile(const char* a, const char* b) {
    struct stat first {
    }, second{};
    return stat(a, &first) == 0 && stat(b, &second) == 0 && FileOrDirectory(first) &&
           FileOrDirectory(second) && IdOf(first) == IdOf(second);
}

}  // namespace krx
