// What running processes use: the files they have mapped and the programs
// they run, as /proc shows them. This is how a POSIX system answers OS/2's
// questions about loaded modules, since its loader keeps no global list.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct UsedFile {
    std::string path;  // absolute, as the kernel shows it, less its " (deleted)" mark
    dev_t device = 0;
    ino_t inode = 0;
    pid_t process = 0;
    // The kernel marks a file whose name was removed or renamed over after the
    // process opened it. The process still uses the old file; path names
    // whatever is there now, if anything.
    bool deleted = false;

    bool operator==(const UsedFile&) const = default;
};

// Calls visit for every file that a readable process maps or executes, until
// visit returns true; returns whether it did. Processes that cannot be read
// are skipped. Without /proc nothing is visited.
bool FindUsedFile(const std::function<bool(const UsedFile&)>& visit);

// While remembering, the first FindUsedFile keeps what it found, and every
// later one visits that instead of looking again, until forgotten. The
// processes are then seen as they were at the first look.
void RememberProcesses();
void ForgetProcesses();

// The two ways of reading what one process maps: asking the kernel mapping
// by mapping (Linux 6.11 on), or parsing the text of /proc/<pid>/maps. A look
// asks where the kernel answers and reads the text elsewhere; both give the
// same files, in the same order. Nothing when the process cannot be read, or
// the kernel does not answer.
enum class MapsSource { Query, Text };
std::optional<std::vector<UsedFile>> MappedFiles(pid_t process, MapsSource source);

// The real user id of a running process, from /proc/<pid>/status; nothing
// when the process is gone or cannot be read.
std::optional<uid_t> RealUserOf(pid_t process);

}  // namespace platform
