// The tree the kit works in, and how the file services reach a path.
//
// A path string is resolved again at every call that takes one, following
// links in every component but the last: checked once and used later, it
// can lead somewhere else by then. Once the kit has proved its installation
// (DosOpenTrustedTree), every file service therefore reaches a path inside
// it through the installation's descriptor, opened once, one component at a
// time, following no symbolic link and never leaving the tree; the service
// then acts on the last component relative to its directory's descriptor
// (openat, renameat, unlinkat, fchmod on what it opened).
#pragma once

#include <sys/stat.h>

#include <string>

#include "os2.h"
#include "unique_fd.h"

namespace platform {

// A path's last component and the directory that holds it, open.
struct Location {
    krx::Fd directory;
    std::string name;
    int error = 0;  // errno when the directory could not be reached
    explicit operator bool() const { return error == 0; }
};

// Locates path for a file service: beneath the trusted tree when the path
// lies inside it, else as the system resolves the path's directory part.
Location Locate(const char* path);

// Whether path lies inside the trusted tree.
bool InTree(const char* path);

// Opens the regular file at a location to read it, following a symbolic link
// there (a source is read for what it names, as the version check read it).
// Anything but a regular file is refused without waiting: a FIFO must not
// hold the kit, nor a device answer its read. Returns the descriptor with st
// filled, or -1 with errno set.
int OpenToRead(const Location& at, struct stat& st);

// Gives the file or directory at a location the permission bits
// (present & keep) | set; anything else there, a link included, is refused
// (ERROR_ACCESS_DENIED). The bits are read from and written to one opened
// file: a stat and a chmod by path could meet two different files, the
// second one chosen by whoever swapped the name in between. Nothing is
// opened for reading, so a FIFO or device is neither held nor woken.
APIRET SetModeAt(const Location& at, mode_t keep, mode_t set);

// The user name of uid for messages, or the number when it has none.
std::string UserName(uid_t uid);

}  // namespace platform
