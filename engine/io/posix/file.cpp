#include "file.h"

#include <sys/stat.h>

namespace krx {
namespace {

bool FileOrDirectory(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

}  // namespace

File File::OpenToRead(const char* path) {
    File file(std::fopen(path, "rb"));
    struct stat st {};
    if (file && (fstat(fileno(file.get()), &st) != 0 || S_ISDIR(st.st_mode))) return File();
    return file;
}

std::int64_t StreamSize(std::FILE* stream) {
    const long here = std::ftell(stream);
    if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(stream);
    std::fseek(stream, here, SEEK_SET);
    return size;
}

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

bool PathExists(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

bool IsRegularFile(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFile(const char* a, const char* b) {
    struct stat first {
    }, second{};
    return stat(a, &first) == 0 && stat(b, &second) == 0 && FileOrDirectory(first) &&
           FileOrDirectory(second) && IdOf(first) == IdOf(second);
}

}  // namespace krx
