// What running processes use: the files they have mapped and the programs
// they run, as /proc shows them. This is how a POSIX system answers OS/2's
// questions about loaded modules, since its loader keeps no global list.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace platform {

struct UsedFile {
    std::string path;  // absolute, as the kernel shows it
    dev_t device = 0;
    ino_t inode = 0;
};

// Calls visit for every file that a readable process maps or executes, until
// visit returns true; returns whether it did. Deleted files are skipped, and
// so are processes that cannot be read. Without /proc nothing is visited.
bool FindUsedFile(const std::function<bool(const UsedFile&)>& visit);

// True when a running process maps or executes the file at path.
bool FileInUse(const std::string& path);

}  // namespace platform
