// Directories, plain deletion, flushing, and the kit's log. Every path is
// reached through Locate, so inside the trusted tree nothing follows a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>

#include "atomic_file.h"
#include "errors.h"
#include "kit_files.h"
#include "os2.h"
#include "tree.h"

namespace {

// A directory the kit makes inside the trusted tree must pass the kit's own
// check on the next run, whatever the umask says: others never get to write
// it.
mode_t DirectoryMode(PCSZ path) {
    return platform::InTree(path) ? 0755 : 0777;
}

std::unique_ptr<krx::DirectoryFlush>& Deferred() {
    static std::unique_ptr<krx::DirectoryFlush> flush;
    return flush;
}

}  // namespace

extern "C" APIRET DosCreateDir(PCSZ pszDirName, PVOID peaop2) {
    if (peaop2 != nullptr) return ERROR_INVALID_PARAMETER;
    const platform::Location at = platform::Locate(pszDirName);
    if (!at) return platform::FromErrno(at.error, ERROR_PATH_NOT_FOUND);
    if (mkdirat(at.directory.get(), at.name.c_str(), DirectoryMode(pszDirName)) != 0) {
        return platform::FromErrno(errno, ERROR_PATH_NOT_FOUND);
    }
    return NO_ERROR;
}

extern "C" APIRET DosDeleteDir(PCSZ pszDir) {
    const platform::Location at = platform::Locate(pszDir);
    if (!at) return platform::FromErrno(at.error, ERROR_PATH_NOT_FOUND);
    if (unlinkat(at.directory.get(), at.name.c_str(), AT_REMOVEDIR) != 0) {
        return platform::FromErrno(errno, ERROR_PATH_NOT_FOUND);
    }
    return NO_ERROR;
}

extern "C" APIRET DosDelete(PCSZ pszFile) {
    const platform::Location at = platform::Locate(pszFile);
    if (!at) return platform::FromErrno(at.error, ERROR_PATH_NOT_FOUND);
    // unlink would refuse a directory too, but with EISDIR on Linux and EPERM
    // elsewhere; asking first gives one answer on every system.
    struct stat st {};
    if (fstatat(at.directory.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    if (unlinkat(at.directory.get(), at.name.c_str(), 0) != 0) return platform::FromErrno(errno);
    return NO_ERROR;
}

extern "C" ULONG DosIsSymbolicLink(PCSZ pszPath) {
    ULONG kind = PATHKIND_NOTHING;
    return DosQueryPathKind(pszPath, &kind) == NO_ERROR && kind == PATHKIND_LINK ? 1 : 0;
}

extern "C" APIRET DosFlushFile(PCSZ pszFile) {
    const platform::Location at = platform::Locate(pszFile);
    if (!at) return platform::FromErrno(at.error, ERROR_PATH_NOT_FOUND);
    struct stat st {};
    const krx::Fd fd(platform::OpenToRead(at, st));
    if (!fd || fsync(fd.get()) != 0) return platform::FromErrno(errno);
    if (fsync(at.directory.get()) != 0 && errno != EINVAL) return platform::FromErrno(errno);
    return NO_ERROR;
}

extern "C" APIRET DosDeferDirectoryFlush(void) {
    if (Deferred()) return ERROR_INVALID_PARAMETER;
    Deferred() = std::make_unique<krx::DirectoryFlush>();
    return NO_ERROR;
}

extern "C" APIRET DosFlushDirectories(void) {
    if (!Deferred()) return ERROR_INVALID_PARAMETER;
    const int error = Deferred()->Flush();
    Deferred().reset();
    return platform::FromErrno(error, ERROR_PATH_NOT_FOUND);
}

// The log is opened for every text and never written through anything but
// the kit's own file: not through a link (O_NOFOLLOW), not into a FIFO that
// would hold the kit (O_NONBLOCK, and refused), not into a file that another
// name shares (a hard link to a root file), not into another user's file.
StdioFile OpenForAppend(const char* path) {
    const platform::Location at = platform::Locate(path);
    if (!at) return nullptr;
    krx::Fd fd(openat(at.directory.get(), at.name.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        !krx::TrustedOwner(st.st_uid)) {
        return nullptr;
    }
    std::FILE* file = fdopen(fd.get(), "a");
    if (file != nullptr) fd.release();
    return StdioFile(file);
}

APIRET ReadSmallFile(const char* path, std::size_t limit, std::string& content) {
    const platform::Location at = platform::Locate(path);
    if (!at) return platform::FromErrno(at.error, ERROR_PATH_NOT_FOUND);
    const krx::Fd fd(openat(at.directory.get(), at.name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) return platform::FromErrno(errno);
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
        return ERROR_BAD_LENGTH;
    }
    content.assign(limit + 1, '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        const ssize_t n = read(fd.get(), content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return platform::FromErrno(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A file that grew past the limit while it was read is refused as well.
    if (got > limit) return ERROR_BAD_LENGTH;
    content.resize(got);
    return NO_ERROR;
}

// The kit never changes its file-creation mask, so the mode it gives new
// files is read once: reading it costs a look at /proc/self/status, and the
// kit writes a file for every patch it exports.
APIRET WriteWholeFile(const char* path, const void* bytes, std::size_t size, bool durable) {
    static const mode_t creation = krx::CreationMode();
    const platform::Location at = platform::Locate(path);
    if (!at) return platform::FromErrno(at.error, ERROR_PATH_NOT_FOUND);
    krx::AtomicFile file(at.directory.get(), at.name);
    const mode_t mode = platform::InTree(path) ? creation & ~(S_IWGRP | S_IWOTH) : creation;
    if (!file.Write(std::span(static_cast<const std::uint8_t*>(bytes), size)) ||
        fchmod(file.fd(), mode) != 0 ||
        !file.Commit(durable ? krx::Durability::Durable : krx::Durability::Transient)) {
        return platform::FromErrno(file.error() != 0 ? file.error() : errno, ERROR_PATH_NOT_FOUND);
    }
    return NO_ERROR;
}

bool IsRegularFile(const char* path) {
    const platform::Location at = platform::Locate(path);
    struct stat st {};
    return at && fstatat(at.directory.get(), at.name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}
