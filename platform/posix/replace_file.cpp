#include "replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "errors.h"

namespace platform {
namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now and tells whether the close succeeded (a failed close can
    // mean that written data never reached the disk).
    bool Close() { return fd_ < 0 || ::close(std::exchange(fd_, -1)) == 0; }

  private:
    int fd_;
};

// A temporary file that deletes itself unless it was renamed into place.
class TempFile {
  public:
    explicit TempFile(std::string directory) : path_(std::move(directory) + "/.trevik.XXXXXX") {
        fd_ = mkstemp(path_.data());
        if (fd_ < 0) path_.clear();
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return fd_; }
    bool CloseFile() { return ::close(std::exchange(fd_, -1)) == 0; }
    bool RenameTo(const std::string& target) {
        if (rename(path_.c_str(), target.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

  private:
    std::string path_;
    int fd_ = -1;
};

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = write(fd, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// 0, or the errno of the failing read or write.
int CopyContent(int from, int to) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(got))) return errno;
    }
}

// The directory entry of a rename is only durable once the directory itself
// is flushed; a failure here loses nothing that is not already in place.
void FlushDirectory(const std::string& directory) {
    const Fd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.ok()) fsync(dir.get());
}

}  // namespace

Ownership InheritedOwnership(const struct stat& sourceStat, const struct stat* targetStat) {
    if (targetStat == nullptr) return Ownership{sourceStat.st_mode & 07777, false, 0, 0};
    return Ownership{targetStat->st_mode & 07777, true, targetStat->st_uid, targetStat->st_gid};
}

APIRET ReplaceFile(const std::string& source, const struct stat& sourceStat,
                   const std::string& target, const Ownership& ownership) {
    const Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) return FromErrno(errno);
    const std::string directory = DirectoryOf(target);
    TempFile temp(directory);
    if (temp.fd() < 0) return FromErrno(errno, ERROR_PATH_NOT_FOUND);

    if (const int error = CopyContent(in.get(), temp.fd()); error != 0) return FromErrno(error);
    // The owner is a courtesy (only root may give a file away); the
    // permission bits are not, since they carry an installed program's
    // execute bits.
    if (ownership.keepOwner) (void)!fchown(temp.fd(), ownership.owner, ownership.group);
    if (fchmod(temp.fd(), ownership.mode) != 0) return FromErrno(errno);
#if defined(__APPLE__)
    const timespec modified = sourceStat.st_mtimespec;
#else
    const timespec modified = sourceStat.st_mtim;
#endif
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    if (futimens(temp.fd(), times) != 0) return FromErrno(errno);
    if (fsync(temp.fd()) != 0) return FromErrno(errno);
    if (!temp.CloseFile()) return FromErrno(errno);
    if (!temp.RenameTo(target)) return FromErrno(errno, ERROR_PATH_NOT_FOUND);
    FlushDirectory(directory);
    return NO_ERROR;
}

}  // namespace platform
