// What running processes use: the files they have mapped and the programs
// they run, as /proc shows them. This is how a POSIX system answers OS/2's
// questions about loaded modules, since its loader keeps no global list.
//
// Any user can start processes that map thousands of files each under
// paths of thousands of characters, and the kit runs as root: a scan that
// kept what it read would grow with what others map. So the scan passes each
// file to the caller's question as it reads it and keeps nothing of it; what
// a caller keeps, it bounds itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One file a process maps or executes, as the scan reads it. The path lies
// in the scan's own buffer and lasts only for the call it is passed to.
struct UsedFile {
    std::string_view path;  // absolute, as the kernel shows it, less its " (deleted)" mark
    dev_t device = 0;
    ino_t inode = 0;
    pid_t process = 0;
    // The kernel marks a file whose name was removed or renamed over after the
    // process opened it. The process still uses the old file; path names
    // whatever is there now, if anything.
    bool deleted = false;
};

// A UsedFile kept beyond the call: what a scan found.
struct FoundFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    pid_t process = 0;
    bool deleted = false;

    static FoundFile Of(const UsedFile& file) {
        return {std::string(file.path), file.device, file.inode, file.process, file.deleted};
    }
    bool operator==(const FoundFile&) const = default;
};

// The first file for which match returns true, in /proc's order of the
// processes and each process's own order (what it maps, then the program it
// runs unless it maps that too); nothing when match never does. Processes
// that cannot be read are skipped; without /proc nothing is found. Once the
// answer is settled the scan stops, unless see is given: see is then passed
// every file of every readable process, and match only until the answer is
// settled.
//
// With many processes two threads read them, each its own processes, so
// match and see may run on both at once: they must change no shared state
// without a lock. Once one thread has a match, match is not asked about a
// process that comes later in /proc's order, but a process already under
// way may be asked about a few more files. A process's files may be passed
// twice when the kernel stops answering the question about its mappings
// halfway and its text is read instead.
std::optional<FoundFile> FindUsedFile(const std::function<bool(const UsedFile&)>& match,
                                      const std::function<void(const UsedFile&)>& see = {});

// How far the system has got in starting processes: its count of processes
// started since boot (threads included, in every PID namespace, from
// /proc/stat) and the last process id it gave out (in the reader's
// namespace, from /proc/loadavg). The id is read first: a process started
// after the reading has a later id and makes both grow.
struct ProcessStarts {
    std::uint64_t count = 0;
    pid_t lastId = 0;
    bool operator==(const ProcessStarts&) const = default;
};
std::optional<ProcessStarts> ReadProcessStarts();

// The running processes, in /proc's order, and how far the system had got
// in starting them just before they were listed: a process that the list
// lacks was started after that. Nothing for the starts where /proc does not
// give them.
struct ProcessList {
    std::vector<pid_t> processes;
    std::optional<ProcessStarts> starts;
};
ProcessList ListProcesses();

// The process ids given out between two readings, when the readings tell
// them without a listing of /proc; nothing when they do not. The system
// gives ids out in increasing order, each the first free one after the last,
// and goes round to the lowest only past its largest. So the ids after
// then.lastId up to now.lastId are all the new ones when no more processes
// were started than ids passed: going round takes a process for every free
// id on the way, more than the kMostIdsGivenOut passed at most (unless the
// system has fewer ids free, and can hardly start a process at all). Some
// of the ids may name threads, or processes gone since. Beyond
// kMostIdsGivenOut a listing costs less than asking for each id.
constexpr std::size_t kMostIdsGivenOut = 256;
std::optional<std::vector<pid_t>> IdsGivenOut(const ProcessStarts& then, const ProcessStarts& now);

// FindUsedFile over the given processes only, in their order.
std::optional<FoundFile> FindUsedFile(std::span<const pid_t> processes,
                                      const std::function<bool(const UsedFile&)>& match,
                                      const std::function<void(const UsedFile&)>& see = {});

// The two ways of reading what one process maps: asking the kernel mapping
// by mapping (Linux 6.11 on), or parsing the text of /proc/<pid>/maps. A scan
// asks where the kernel answers and reads the text elsewhere; both give the
// same files, in the same order. ReadMappedFiles passes every file one
// process maps (not the program it runs) to visit, read the way source
// says; false when the process cannot be read or the kernel does not answer,
// in which case visit may have seen some of the files.
enum class MapsSource { Query, Text };
bool ReadMappedFiles(pid_t process, MapsSource source,
                     const std::function<void(const UsedFile&)>& visit);

// The real user id of a running process, from /proc/<pid>/status; nothing
// when the process is gone or cannot be read.
std::optional<uid_t> RealUserOf(pid_t process);

}  // namespace platform
