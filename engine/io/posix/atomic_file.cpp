#include "atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "file.h"

namespace krx {
namespace {

constexpr std::string_view kTag = ".krx-tmp-";
constexpr std::size_t kRandomLen = 6;
// Keeps "." + name + tag + random part within NAME_MAX.
constexpr std::size_t kMaxBaseLen = 200;
constexpr int kAttempts = 64;

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool IsAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The six letters and digits mkstemp would choose.
bool EndsWithRandomPart(std::string_view name, std::string_view before) {
    if (name.size() < before.size() + kRandomLen) return false;
    const std::string_view tail = name.substr(name.size() - kRandomLen);
    return name.substr(name.size() - kRandomLen - before.size(), before.size()) == before &&
           std::all_of(tail.begin(), tail.end(), IsAlnum);
}

// Six letters or digits from the kernel's random source, a call per name
// (getrandom needs no descriptor). The name needs no secrecy (it is created
// exclusively, never followed), only to differ from other writers' names: if
// the pool cannot serve yet, the clock and a count stand in.
std::string TempName(const std::string& target) {
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::array<std::uint8_t, kRandomLen> bytes{};
    if (getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) !=
        static_cast<ssize_t>(bytes.size())) {
        static std::atomic<std::uint64_t> count{0};
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^
                            (count++ << 20) ^ static_cast<std::uint64_t>(getpid());
        for (std::uint8_t& byte : bytes) {
            byte = static_cast<std::uint8_t>(mix);
            mix = mix >> 8 | mix << 56;
        }
    }
    std::string name = "." + target.substr(0, kMaxBaseLen);
    name += kTag;
    for (const std::uint8_t byte : bytes) name += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return name;
}

// What a writer of ours leaves when it is killed: ".<target>.krx-tmp-"
// and six letters or digits.
bool IsLeftover(std::string_view name) {
    return name.size() > 1 + kTag.size() + kRandomLen && name[0] == '.' &&
           EndsWithRandomPart(name, kTag);
}

std::vector<std::string> Names(int directoryFd) {
    std::vector<std::string> names;
    const int copy = openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return names;
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(fdopendir(copy), closedir);
    if (!stream) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

// Whether name in the directory still leads to the file that st describes.
bool StillNamed(int directoryFd, const std::string& name, const struct stat& st) {
    struct stat now {};
    return fstatat(directoryFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           IdOf(now) == IdOf(st);
}

bool Removable(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Removes a leftover only when it is what a dead writer leaves: a regular
// file of ours (the effective user's) that nobody holds the lock of, or a
// link of ours. The lock is taken without waiting, since a live writer keeps
// it for good; once it is ours, a writer that created the name but had not
// locked it yet finds the name gone and starts over. A link cannot be
// locked, and lives only between CommitLink's two calls: a CommitLink whose
// link is taken in between makes another. Only the name goes, never what a
// link leads to.
void RemoveIfAbandoned(int directoryFd, const std::string& name) {
    struct stat st {};
    if (fstatat(directoryFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISLNK(st.st_mode) && st.st_uid == geteuid()) {
        unlinkat(directoryFd, name.c_str(), 0);
        return;
    }
    if (!Removable(st)) return;
    const Fd fd(openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || fstat(fd.get(), &st) != 0 || !Removable(st) ||
        flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    if (StillNamed(directoryFd, name, st)) unlinkat(directoryFd, name.c_str(), 0);
}

// A directory known by its device and inode, with a descriptor that keeps it:
// once a directory is gone a new one may take its inode number, but not
// while the old one is held open. A process writes into a few directories,
// so a list serves.
struct KnownDirectory {
    FileId id;
    Fd held;
};

// Adds the directory to the list unless it is there; false when it was.
bool Remember(std::vector<KnownDirectory>& known, int directoryFd) {
    struct stat st {};
    if (fstat(directoryFd, &st) != 0) return false;
    for (const KnownDirectory& directory : known) {
        if (directory.id == IdOf(st)) return false;
    }
    Fd held(fcntl(directoryFd, F_DUPFD_CLOEXEC, 0));
    if (!held) return false;
    known.push_back({IdOf(st), std::move(held)});
    return true;
}

// Once per directory and process, whatever path or descriptor names it.
void SweepOnce(int directoryFd) {
    static std::mutex mutex;
    static std::vector<KnownDirectory> swept;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (!Remember(swept, directoryFd)) return;
    }
    for (const std::string& name : Names(directoryFd)) {
        if (IsLeftover(name)) RemoveIfAbandoned(directoryFd, name);
    }
}

// Locks a fresh temporary; 0, EEXIST when a sweep that locked it first has
// removed its name (or is about to), or the errno of the failing call.
int LockAndKeepName(int fd, int directoryFd, const std::string& name) {
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return errno;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) return errno;
    return StillNamed(directoryFd, name, st) ? 0 : EEXIST;
}

int SyncDirectory(int directoryFd) {
    // Some file systems cannot sync a directory at all; they lose nothing by it.
    if (fsync(directoryFd) != 0 && errno != EINVAL) return errno;
    return 0;
}

// Only a file or a symbolic link is ever replaced. A rename would put a
// regular file in place of a device node, a FIFO or a socket (a privileged
// `krx apply ... /dev/null` would destroy /dev/null), and cannot replace a
// directory: both are refused before anything is created.
int Refusal(int directoryFd, const std::string& name) {
    if (name.empty()) return EISDIR;
    struct stat st {};
    if (fstatat(directoryFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? 0 : EEXIST;
}

// The directories that durable commits left to the open DirectoryFlush.
struct PendingDirectories {
    bool open = false;
    std::vector<KnownDirectory> directories;
};

PendingDirectories& Pending() {
    static PendingDirectories pending;
    return pending;
}

// The directory's fsync now, or its place in the open DirectoryFlush.
int SyncOrDefer(int directoryFd) {
    PendingDirectories& pending = Pending();
    if (!pending.open) return SyncDirectory(directoryFd);
    Remember(pending.directories, directoryFd);
    return 0;
}

}  // namespace

AtomicFile::AtomicFile(const std::string& target)
    : directoryPath_(DirectoryOf(target)), target_(FileNameOf(target)) {
    if (target_.empty()) {
        error_ = EISDIR;
        return;
    }
    directory_.reset(open(directoryPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory_) {
        error_ = errno;
        return;
    }
    Create();
}

AtomicFile::AtomicFile(int directoryFd, std::string name)
    : directory_(fcntl(directoryFd, F_DUPFD_CLOEXEC, 0)), target_(std::move(name)) {
    if (!directory_) {
        error_ = errno;
        return;
    }
    directoryPath_ = "/proc/self/fd/" + std::to_string(directory_.get());
    Create();
}

// Creates and locks a fresh temporary; on failure error_ is set and nothing
// is left behind.
void AtomicFile::Create() {
    if ((error_ = Refusal(directory_.get(), target_)) != 0) return;
    SweepOnce(directory_.get());
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        temp_ = TempName(target_);
        Fd fd(openat(directory_.get(), temp_.c_str(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno == EEXIST) continue;
        const int error = fd ? LockAndKeepName(fd.get(), directory_.get(), temp_) : errno;
        if (error == 0) {
            fd_ = std::move(fd);
            return;
        }
        if (error == EEXIST) continue;
        if (fd) unlinkat(directory_.get(), temp_.c_str(), 0);
        error_ = error;
        temp_.clear();
        return;
    }
    error_ = EEXIST;
    temp_.clear();
}

AtomicFile::~AtomicFile() {
    if (!committed_ && !temp_.empty()) unlinkat(directory_.get(), temp_.c_str(), 0);
}

std::string AtomicFile::TempPath() const {
    return temp_.empty() ? std::string() : directoryPath_ + "/" + temp_;
}

bool AtomicFile::Write(std::span<const std::uint8_t> bytes) {
    while (ok() && !bytes.empty()) {
        const ssize_t done = ::write(fd_.get(), bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) error_ = done < 0 ? errno : EIO;
        if (done > 0) bytes = bytes.subspan(static_cast<std::size_t>(done));
    }
    return ok();
}

bool AtomicFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (ok() && lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) error_ = errno;
    return Write(bytes);
}

bool AtomicFile::SetMode(mode_t mode) {
    if (ok() && fchmod(fd_.get(), mode) != 0) error_ = errno;
    return ok();
}

// The lock stays on a duplicate descriptor until the file has its final
// name, so that no sweep can take the temporary meanwhile.
bool AtomicFile::Commit(Durability durability) {
    if (!ok()) return false;
    const bool durable = durability == Durability::Durable;
    if (durable && fsync(fd_.get()) != 0) {
        error_ = errno;
        return false;
    }
    const Fd lock(fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!lock || (::close(fd_.release()) != 0 && errno != EINTR)) {
        error_ = errno;
        return false;
    }
    if (renameat(directory_.get(), temp_.c_str(), directory_.get(), target_.c_str()) != 0) {
        error_ = errno;
        return false;
    }
    committed_ = true;
    if (durable) error_ = SyncOrDefer(directory_.get());
    return ok();
}

DirectoryFlush::DirectoryFlush() {
    Pending().open = true;
}

DirectoryFlush::~DirectoryFlush() {
    Flush();
    Pending().open = false;
}

int DirectoryFlush::Flush() {
    PendingDirectories& pending = Pending();
    int error = 0;
    for (const KnownDirectory& directory : pending.directories) {
        const int failed = SyncDirectory(directory.held.get());
        if (error == 0) error = failed;
    }
    pending.directories.clear();
    return error;
}

int WriteFileAtomically(const std::string& target, std::span<const std::uint8_t> bytes, mode_t mode,
                        Durability durability) {
    AtomicFile file(target);
    return file.Write(bytes) && file.SetMode(mode) && file.Commit(durability) ? 0 : file.error();
}

int CommitLink(int directoryFd, const std::string& name, const std::string& target) {
    if (const int refused = Refusal(directoryFd, name); refused != 0) return refused;
    SweepOnce(directoryFd);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string temp = TempName(name);
        if (symlinkat(target.c_str(), directoryFd, temp.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        if (renameat(directoryFd, temp.c_str(), directoryFd, name.c_str()) != 0) {
            const int error = errno;
            // Another writer's sweep took the link for a dead writer's.
            if (error == ENOENT) continue;
            unlinkat(directoryFd, temp.c_str(), 0);
            return error;
        }
        return SyncOrDefer(directoryFd);
    }
    return EEXIST;
}

bool OutOfSpace(int error) {
    return error == ENOSPC || error == EDQUOT;
}

mode_t CreationMode() {
    const File status = File::Open("/proc/self/status", "r");
    for (std::string line; status && ReadLine(status.get(), line);) {
        if (line.starts_with("Umask:")) {
            return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    // Without /proc the mask can only be read by setting it, briefly, for
    // every thread of the process.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool TrustedOwner(uid_t owner) {
    return owner == 0 || owner == getuid() || owner == geteuid();
}

bool ClosedToOthers(const struct stat& st) {
    return TrustedOwner(st.st_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace krx
