#include "replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "atomic_file.h"
#include "errors.h"
#include "unique_fd.h"

namespace platform {
namespace {

using krx::Fd;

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

// Only the permission bits travel: a copy made by root of a set-user-ID
// file must not hand every local user a root program, whether the bits came
// from the source or from the file replaced.
Ownership InheritedOwnership(const struct stat& sourceStat, const struct stat* targetStat) {
    if (targetStat == nullptr) return Ownership{sourceStat.st_mode & 0777, false, 0, 0};
    return Ownership{targetStat->st_mode & 0777, true, targetStat->st_uid, targetStat->st_gid};
}

APIRET ReplaceFile(const std::string& source, const struct stat& sourceStat,
                   const std::string& target, const Ownership& ownership) {
    const Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return FromErrno(errno);
    krx::AtomicFile temp(target);
    if (!temp.ok()) return FromErrno(temp.error(), ERROR_PATH_NOT_FOUND);

    if (const int error = CopyContent(in.get(), temp); error != 0) return FromErrno(error);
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
