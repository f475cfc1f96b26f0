#include "replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "atomic_file.h"
#include "errors.h"

namespace platform {
namespace {

// 0, or the errno of the failing read or write.
int CopyContent(int from, krx::AtomicFile& to) {
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        if (!to.Write(std::span(buffer).first(static_cast<std::size_t>(got)))) return to.error();
    }
}

}  // namespace

APIRET OpenSource(PCSZ path, krx::Fd& fd, struct stat& st) {
    const Location at = Locate(path);
    if (!at) return FromErrno(at.error);
    fd.reset(OpenToRead(at, st));
    return fd ? APIRET{NO_ERROR} : FromErrno(errno);
}

APIRET StatTarget(const Location& target, struct stat& st, bool& exists) {
    if (!target) return FromErrno(target.error, ERROR_PATH_NOT_FOUND);
    exists = fstatat(target.directory.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return FromErrno(errno, ERROR_PATH_NOT_FOUND);
    return NO_ERROR;
}

// Only the permission bits travel: a copy made by root of a set-user-ID
// file must not hand every local user a root program, whether the bits came
// from the source or from the file replaced. A link at the target is
// replaced as a link: what it pointed to gives nothing, neither owner nor
// mode.
Ownership InheritedOwnership(const struct stat& sourceStat, const struct stat* replaced) {
    if (replaced == nullptr || !S_ISREG(replaced->st_mode)) {
        return Ownership{sourceStat.st_mode & 0777, false, 0, 0};
    }
    return Ownership{replaced->st_mode & 0777, true, replaced->st_uid, replaced->st_gid};
}

APIRET ReplaceFile(int source, const struct stat& sourceStat, const Location& target,
                   const Ownership& ownership) {
    krx::AtomicFile temp(target.directory.get(), target.name);
    if (!temp.ok()) return FromErrno(temp.error(), ERROR_PATH_NOT_FOUND);

    if (const int error = CopyContent(source, temp); error != 0) return FromErrno(error);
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
    if (!temp.Commit()) return FromErrno(temp.error(), ERROR_PATH_NOT_FOUND);
    return NO_ERROR;
}

}  // namespace platform
