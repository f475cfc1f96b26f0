// Putting new content at a path so that the path is never seen half-written:
// the content goes through the engine's AtomicFile (a temporary in the same
// directory, flushed to disk, renamed over the path). A process that has the
// old file open or mapped keeps the old inode and so keeps seeing the old
// content.
#pragma once

#include <sys/stat.h>

#include <string>

#include "os2.h"

namespace platform {

struct Ownership {
    mode_t mode = 0;         // permission bits of the result (within 0777)
    bool keepOwner = false;  // give the result this owner and group, where allowed
    uid_t owner = 0;
    gid_t group = 0;
};

// Copies the content and modification time of source (whose stat is given)
// to target. The temporary file is removed on every failure.
APIRET ReplaceFile(const std::string& source, const struct stat& sourceStat,
                   const std::string& target, const Ownership& ownership);

// The ownership a replacement inherits: that of the file it replaces when
// there is one (targetStat non-null), else the source's permission bits.
// Never the set-user-ID, set-group-ID or sticky bit.
Ownership InheritedOwnership(const struct stat& sourceStat, const struct stat* targetStat);

}  // namespace platform
