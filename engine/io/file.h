// Files: stdio streams owned by RAII, so that every way out of an apply
// closes every stream, and what the engine and its users ask of a path or an
// open stream.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace krx {

class File {
  public:
    File() = default;
    static File Open(const char* path, const char* mode) { return File(std::fopen(path, mode)); }
    // Opens a file to read. A directory is refused as a file that cannot be
    // opened: the C library opens one without complaint, and its "size"
    // would have the engine allocate for content that is not there.
    static File OpenToRead(const char* path);
    explicit operator bool() const { return stream_ != nullptr; }
    std::FILE* get() const { return stream_.get(); }
    // Closes now (a no-op when already closed); the destructor does the same.
    // False when the close failed, which is where some file systems report
    // writes that did not make it.
    bool Close() {
        std::FILE* stream = stream_.release();
        return stream == nullptr || std::fclose(stream) == 0;
    }

  private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    explicit File(std::FILE* f) : stream_(f) {}
    std::unique_ptr<std::FILE, Closer> stream_;
};

// Size of an open stream in bytes, or -1 when it cannot be told.
std::int64_t StreamSize(std::FILE* stream);

// Reads the next line into line, less its '\n', however long it is; false
// when the stream holds no more. A last line without its '\n' still counts.
bool ReadLine(std::FILE* stream, std::string& line);

// Whether an open stream is a regular file.
bool IsRegularStream(std::FILE* stream);

// What the system tells of the file a path leads to (a link counts by what
// it leads to). Times are in seconds since 1970-01-01 00:00:00 UTC.
struct FileStatus {
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t accessTime = 0;
    std::int64_t writeTime = 0;
};
// Nothing when path leads nowhere or cannot be looked at.
std::optional<FileStatus> StatusOf(const char* path);

// Sets a file's access and modification times, given in seconds since
// 1970-01-01 00:00:00 UTC. Failure is not reported: the caller ignores it.
void SetFileTimes(const char* path, std::uint32_t accessTime, std::uint32_t writeTime);

// The last part of a path, after its last separator: "" for a path that ends
// in one.
std::string_view FileNameOf(std::string_view path);

// Whether something is at path; a link counts by what it leads to.
bool PathExists(const char* path);
bool IsRegularFile(const char* path);

// What tells one file from another: its inode and the device that holds
// it, equal for every name, link and descriptor of that file.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};
inline FileId IdOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Whether both paths lead to one file or directory (links and other
// spellings of one path do). Devices, FIFOs and sockets are never the same
// file, and neither is a path that leads nowhere.
bool SameFile(const char* a, const char* b);

}  // namespace krx
