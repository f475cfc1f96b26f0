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
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "file.h"
#include "format.h"
#include "unique_fd.h"

namespace krx {
namespace {

constexpr std::string_view kTag = ".trevik-tmp-";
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

std::string BaseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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
    std::string name = DirectoryOf(target) + "/." + BaseOf(target).substr(0, kMaxBaseLen);
    name += kTag;
    for (const std::uint8_t byte : bytes) name += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return name;
}

enum class Leftover { None, Ours, Legacy, LegacyPatch };

Leftover Classify(std::string_view name) {
    if (name.size() > 1 + kTag.size() + kRandomLen && name[0] == '.' &&
        EndsWithRandomPart(name, kTag)) {
        return Leftover::Ours;
    }
    for (std::string_view legacy : {".trevik.", ".trevik-pack."}) {
        if (name.size() == legacy.size() + kRandomLen && EndsWithRandomPart(name, legacy)) {
            return Leftover::Legacy;
        }
    }
    // krx diff wrote PATCH.tmp-<a 32-bit random number>.
    const auto dot = name.rfind(".tmp-");
    const std::string_view digits = dot == std::string_view::npos ? "" : name.substr(dot + 5);
    if (dot > 0 && !digits.empty() && digits.size() <= 10 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return Leftover::LegacyPatch;
    }
    return Leftover::None;
}

std::vector<std::string> Names(int directoryFd) {
    std::vector<std::string> names;
    const int copy = dup(directoryFd);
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

bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether name in the directory still leads to the file that st describes.
bool StillNamed(int directoryFd, const std::string& name, const struct stat& st) {
    struct stat now {};
    return fstatat(directoryFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(now, st);
}

bool Removable(const struct stat& st, Leftover kind) {
    if (st.st_uid != geteuid()) return false;
    return S_ISREG(st.st_mode) || (S_ISDIR(st.st_mode) && kind == Leftover::Ours);
}

bool StartsWithMagic(int fd) {
    char magic[sizeof kMagic];
    return pread(fd, magic, sizeof magic, 0) == sizeof magic &&
           std::memcmp(magic, kMagic, sizeof magic) == 0;
}

// A staging directory holds the file its writer made; links and other
// non-directories go too (unlinkat removes a link, never what it points to).
void EmptyDirectory(int directoryFd) {
    for (const std::string& name : Names(directoryFd)) unlinkat(directoryFd, name.c_str(), 0);
}

// Removes a leftover only when it is what a dead writer leaves: ours (the
// effective user's), a regular file or one of our staging directories, and
// nobody holding its lock. The lock is taken without waiting, since a live
// writer keeps it for good; once it is ours, a writer that created the name
// but had not locked it yet finds the name gone and starts over.
void RemoveIfAbandoned(int directoryFd, const std::string& name, Leftover kind) {
    struct stat st {};
    if (fstatat(directoryFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !Removable(st, kind)) {
        return;
    }
    const Fd fd(openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || fstat(fd.get(), &st) != 0 || !Removable(st, kind) ||
        flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    if (kind == Leftover::LegacyPatch && !StartsWithMagic(fd.get())) return;
    if (!StillNamed(directoryFd, name, st)) return;
    const bool directory = S_ISDIR(st.st_mode);
    if (directory) EmptyDirectory(fd.get());
    unlinkat(directoryFd, name.c_str(), directory ? AT_REMOVEDIR : 0);
}

void Sweep(const std::string& directory) {
    const Fd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    for (const std::string& name : Names(dir.get())) {
        if (const Leftover kind = Classify(name); kind != Leftover::None) {
            RemoveIfAbandoned(dir.get(), name, kind);
        }
    }
}

void SweepOnce(const std::string& directory) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (!swept.insert(directory).second) return;
    }
    Sweep(directory);
}

// Locks a fresh temporary; 0, EEXIST when a sweep that locked it first has
// removed its name (or is about to), or the errno of the failing call.
int LockAndKeepName(int fd, const std::string& path) {
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return errno;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) return errno;
    return StillNamed(AT_FDCWD, path, st) ? 0 : EEXIST;
}

// Creates and locks a fresh temporary (a file, or a directory) for target.
// Returns its descriptor, or -1 with errno set and nothing left behind.
int CreateLocked(const std::string& target, bool directory, std::string& path) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        path = TempName(target);
        if (directory && mkdir(path.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        Fd fd(directory
                  ? open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                  : open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // A directory can lose its name to a sweep before it is opened.
        if (!fd && (errno == EEXIST || (directory && errno == ENOENT))) continue;
        const int error = fd ? LockAndKeepName(fd.get(), path) : errno;
        if (error == 0) return fd.release();
        if (error == EEXIST) continue;
        if (directory) rmdir(path.c_str());
        if (fd && !directory) unlink(path.c_str());
        errno = error;
        return -1;
    }
    errno = EEXIST;
    return -1;
}

int SyncDirectory(const std::string& directory) {
    const Fd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return errno;
    // Some file systems cannot sync a directory at all; they lose nothing by it.
    if (fsync(dir.get()) != 0 && errno != EINVAL) return errno;
    return 0;
}

// fsync, close, rename over target, fsync of target's directory; 0 or the
// errno of the failing step. The lock stays on a duplicate descriptor until
// the file has its final name, so no sweep can take the temporary meanwhile.
// A batch or a transient file leaves out one sync or both.
int Publish(int& fd, const std::string& temp, const std::string& target, bool& renamed,
            bool syncFile = true, bool syncDirectory = true) {
    if (syncFile && fsync(fd) != 0) return errno;
    const Fd lock(dup(fd));
    if (!lock) return errno;
    if (::close(std::exchange(fd, -1)) != 0 && errno != EINTR) return errno;
    if (rename(temp.c_str(), target.c_str()) != 0) return errno;
    renamed = true;
    return syncDirectory ? SyncDirectory(DirectoryOf(target)) : 0;
}

// Has the kernel start writing the file out now, so that the batch's syncs
// find the data on its way; only a hint, whose failure the sync will meet.
void StartWriteback(int fd) {
#if defined(__linux__)
    (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

CommitBatch* openBatch = nullptr;

// Only a file or a symbolic link is ever replaced. A rename would put a
// regular file in place of a device node, a FIFO or a socket (a privileged
// `krx apply ... /dev/null` would destroy /dev/null), and cannot replace a
// directory: both are refused before anything is created.
int Refusal(const std::string& target) {
    if (BaseOf(target).empty()) return EISDIR;
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? 0 : EEXIST;
}

}  // namespace

struct CommitBatch::Pending {
    std::string temp;  // the file's path until the rename
    std::string target;
    int fd = -1;          // holds the lock until the rename
    std::string staging;  // a StagedFile's private directory, removed after
    int stagingFd = -1;
    bool renamed = false;
    int error = 0;
};

CommitBatch::CommitBatch() {
    if (openBatch == nullptr) openBatch = this;
}

CommitBatch* CommitBatch::Open() {
    return openBatch;
}

void CommitBatch::Add(Pending pending) {
    files_.push_back(std::move(pending));
}

// A file that will not be renamed goes with its temporary; a staging
// directory goes in any case, empty once its file was renamed out of it.
void CommitBatch::Discard(Pending& pending) {
    if (pending.fd >= 0) ::close(std::exchange(pending.fd, -1));
    if (!pending.renamed && pending.stagingFd < 0 && !pending.temp.empty()) {
        unlink(pending.temp.c_str());
    }
    if (pending.stagingFd >= 0) {
        EmptyDirectory(pending.stagingFd);
        rmdir(pending.staging.c_str());
        ::close(std::exchange(pending.stagingFd, -1));
    }
}

int CommitBatch::Publish(bool stopAtFailure) {
    published_ = true;
    // Every file's data was on its way since its commit: the first fsync
    // waits for the journal commit that carries them all, the others find
    // little left to do.
    for (Pending& file : files_) {
        if (file.fd >= 0 && fsync(file.fd) != 0) file.error = errno;
    }
    bool stopped = false;
    for (Pending& file : files_) {
        if (stopped && file.error == 0) file.error = ECANCELED;
        if (file.error == 0) {
            file.error = krx::Publish(file.fd, file.temp, file.target, file.renamed, false, false);
        }
        stopped = stopped || (stopAtFailure && file.error != 0);
        Discard(file);
    }
    std::set<std::string> directories;
    for (const Pending& file : files_) {
        if (file.renamed && file.error == 0) directories.insert(DirectoryOf(file.target));
    }
    for (const std::string& directory : directories) {
        const int error = SyncDirectory(directory);
        for (Pending& file : files_) {
            if (error != 0 && file.renamed && file.error == 0 &&
                DirectoryOf(file.target) == directory) {
                file.error = error;
            }
        }
    }
    for (const Pending& file : files_) {
        if (file.error != 0) return file.error;
    }
    return 0;
}

int CommitBatch::ErrorFor(const std::string& target) const {
    for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
        if (file->target == target) return file->error;
    }
    return ENOENT;
}

// A batch left without Publish() puts nothing in place.
CommitBatch::~CommitBatch() {
    if (openBatch == this) openBatch = nullptr;
    if (published_) return;
    for (Pending& file : files_) Discard(file);
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
    if ((error_ = Refusal(target_)) != 0) return;
    SweepOnce(DirectoryOf(target_));
    fd_ = CreateLocked(target_, false, temp_);
    if (fd_ < 0) {
        error_ = errno;
        temp_.clear();
    }
}

AtomicFile::~AtomicFile() {
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
    if (fd_ >= 0) ::close(fd_);
}

bool AtomicFile::Write(std::span<const std::uint8_t> bytes) {
    while (ok() && !bytes.empty()) {
        const ssize_t done = ::write(fd_, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) error_ = done < 0 ? errno : EIO;
        if (done > 0) bytes = bytes.subspan(static_cast<std::size_t>(done));
    }
    return ok();
}

bool AtomicFile::Commit(Durability durability) {
    if (!ok()) return false;
    CommitBatch* batch = durability == Durability::Durable ? CommitBatch::Open() : nullptr;
    if (batch != nullptr) {
        StartWriteback(fd_);
        batch->Add({temp_, target_, std::exchange(fd_, -1), {}, -1, false});
        committed_ = true;  // the batch owns the temporary now
        return true;
    }
    const bool durable = durability == Durability::Durable;
    error_ = Publish(fd_, temp_, target_, committed_, durable, durable);
    return ok();
}

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {
    const std::string base = BaseOf(target_);
    if ((error_ = Refusal(target_)) != 0) return;
    SweepOnce(DirectoryOf(target_));
    directoryFd_ = CreateLocked(target_, true, directory_);
    if (directoryFd_ < 0) {
        error_ = errno;
        directory_.clear();
        return;
    }
    path_ = directory_ + "/" + base;
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (directoryFd_ < 0) return;
    EmptyDirectory(directoryFd_);
    rmdir(directory_.c_str());
    ::close(directoryFd_);
}

bool StagedFile::Open() {
    if (!ok()) return false;
    if (fd_ >= 0) return true;
    fd_ = open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        error_ = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) error_ = EINVAL;
    return ok();
}

bool StagedFile::Commit() {
    if (!Open()) return false;
    CommitBatch* batch = CommitBatch::Open();
    if (batch != nullptr) {
        StartWriteback(fd_);
        batch->Add({path_, target_, std::exchange(fd_, -1), std::exchange(directory_, {}),
                    std::exchange(directoryFd_, -1)});
        return true;
    }
    bool renamed = false;
    error_ = Publish(fd_, path_, target_, renamed, true, true);
    return ok();
}

int WriteFileAtomically(const std::string& target, std::span<const std::uint8_t> bytes, mode_t mode,
                        Durability durability) {
    AtomicFile file(target);
    if (!file.Write(bytes)) return file.error();
    if (fchmod(file.fd(), mode) != 0) return errno;
    return file.Commit(durability) ? 0 : file.error();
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

}  // namespace krx
