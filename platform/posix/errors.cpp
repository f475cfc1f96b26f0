/*
 * Translates POSIX error numbers into OS/2 return codes, grouping related values under one code
 * and sending every unlisted number to a general failure.
 */
#include "errors.h"

#include <cerrno>

namespace platform {

APIRET FromErrno(int error, APIRET whenMissing) {
    switch (error) {
        case 0:
            return NO_ERROR;
        case ENOENT:
            return whenMissing;
        case ENOTDIR:
            // A non-directory on the way reads as a missing path, whatever the caller chose for
            // ENOENT.
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EEXIST:
        case ENOTEMPTY:
            // Refusals, an existing name and a non-empty directory all read as access denied.
            return ERROR_ACCESS_DENIED;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_DISK_FULL;
        case EBUSY:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EIO:
            return ERROR_READ_FAULT;
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace platform
