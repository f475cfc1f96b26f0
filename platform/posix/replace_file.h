// Putting new content at a path so that the path is never seen half-written:
// the content goes through the engine's AtomicFile (a temporary in the same
// directory, flushed to disk, renamed over the path). A process that has the
// old file open or mapped keeps the old inode and so keeps seeing the old
// content.
#pragma once

#include <sys/stat.h>

#include "os2.h"
#include "tree.h"

namespace platform {

struct Ownership {
    mode_t mode = 0;         // permission bits of the result (within 0777)
    bool keepOwner = false;  // give the result this owner and group, where allowed
    uid_t owner = 0;
    gid_t group = 0;
};

// Opens the source of a copy: NO_ERROR with fd and st, ERROR_FILE_NOT_FOUND,
// or ERROR_ACCESS_DENIED for anything but a regular file.
APIRET OpenSource(PCSZ path, krx::Fd& fd, struct stat& st);

// What is at a copy's target, never followed: NO_ERROR with exists telling
// whether anything is there (st then describes it, a link as a link).
APIRET StatTarget(const Location& target, struct stat& st, bool& exists);

// Copies the content of the open source (whose stat is given) and its
// modification time to the target. The temporary file is removed on every
// failure.
APIRET ReplaceFile(int source, const struct stat& sourceStat, const Location& target,
                   const Ownership& ownership);

// The ownership a replacement takes: that of the regular file it replaces
// when there is one (replaced non-null), else the source's permission bits
// and the kit as owner. Never the set-user-ID, set-group-ID or sticky bit.
Ownership InheritedOwnership(const struct stat& sourceStat, const struct stat* replaced);

}  // namespace platform
