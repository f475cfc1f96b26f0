// File attributes. Of OS/2's attribute bits only two mean something on POSIX:
// read-only (no owner write bit) and directory. Hidden, system and archived
// read as clear and are ignored when set. The dates in the record are shown
// but never written back, so no time stamp loses precision to the record's
// two-second resolution.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "errors.h"
#include "os2.h"
#include "tree.h"

static_assert(sizeof(FILESTATUS3) == 24, "FILESTATUS3 is the 24-byte level-1 record");

namespace {

void ToFileTime(std::time_t when, FDATE& date, FTIME& time) {
    std::tm local{};
    localtime_r(&when, &local);
    // The record counts years from 1980 in seven bits.
    const int year = std::clamp(local.tm_year + 1900 - 1980, 0, 127);
    date.year = static_cast<USHORT>(year) & 0x7F;
    date.month = static_cast<USHORT>(local.tm_mon + 1) & 0xF;
    date.day = static_cast<USHORT>(local.tm_mday) & 0x1F;
    time.hours = static_cast<USHORT>(local.tm_hour) & 0x1F;
    time.minutes = static_cast<USHORT>(local.tm_min) & 0x3F;
    time.twosecs = static_cast<USHORT>(local.tm_sec / 2) & 0x1F;
}

ULONG Saturate(off_t value) {
    return static_cast<ULONG>(std::min<unsigned long long>(value, 0xFFFFFFFFu));
}

}  // namespace

extern "C" APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf,
                                   ULONG cbInfoBuf) {
    if (ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_LEVEL;
    if (cbInfoBuf < sizeof(FILESTATUS3)) return ERROR_BUFFER_OVERFLOW;
    const platform::Location at = platform::Locate(pszPathName);
    if (!at) return platform::FromErrno(at.error);
    struct stat st {};
    if (fstatat(at.directory.get(), at.name.c_str(), &st, 0) != 0)
        return platform::FromErrno(errno);
    FILESTATUS3 status{};
    ToFileTime(st.st_ctime, status.fdateCreation, status.ftimeCreation);
    ToFileTime(st.st_atime, status.fdateLastAccess, status.ftimeLastAccess);
    ToFileTime(st.st_mtime, status.fdateLastWrite, status.ftimeLastWrite);
    status.cbFile = Saturate(st.st_size);
    status.cbFileAlloc = Saturate(st.st_blocks * 512);
    if ((st.st_mode & S_IWUSR) == 0) status.attrFile |= FILE_READONLY;
    if (S_ISDIR(st.st_mode)) status.attrFile |= FILE_DIRECTORY;
    std::memcpy(pInfoBuf, &status, sizeof status);
    return NO_ERROR;
}

namespace platform {

APIRET SetModeAt(const Location& at, mode_t keep, mode_t set) {
#if defined(O_PATH)
    const krx::Fd fd(openat(at.directory.get(), at.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
#else
    const krx::Fd fd(openat(at.directory.get(), at.name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
#endif
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) return FromErrno(errno);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    const mode_t mode = ((st.st_mode & keep) | set) & 07777;
#if defined(O_PATH)
    // A descriptor opened only for its path cannot be given to fchmod; the
    // kernel's name for it reaches the same file.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (chmod(self.c_str(), mode) != 0) return FromErrno(errno);
#else
    if (fchmod(fd.get(), mode) != 0) return FromErrno(errno);
#endif
    return NO_ERROR;
}

}  // namespace platform

extern "C" APIRET DosSetPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf,
                                 ULONG cbInfoBuf, ULONG) {
    if (ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_LEVEL;
    if (cbInfoBuf < sizeof(FILESTATUS3)) return ERROR_BUFFER_OVERFLOW;
    FILESTATUS3 status{};
    std::memcpy(&status, pInfoBuf, sizeof status);
    const platform::Location at = platform::Locate(pszPathName);
    if (!at) return platform::FromErrno(at.error);
    return (status.attrFile & FILE_READONLY) != 0 ? platform::SetModeAt(at, ~mode_t{S_IWUSR}, 0)
                                                  : platform::SetModeAt(at, ~mode_t{0}, S_IWUSR);
}
