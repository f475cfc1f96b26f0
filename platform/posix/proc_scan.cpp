#include "proc_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "file.h"

namespace platform {
namespace {

constexpr std::string_view kDeleted = " (deleted)";

// The whole of text as a number in base, or nothing.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base = 10) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// The process a /proc entry stands for, or nothing for the other entries.
std::optional<pid_t> ProcessOf(std::string_view name) {
    const auto number = ParseNumber<unsigned>(name);
    if (!number || *number == 0) return std::nullopt;
    return static_cast<pid_t>(*number);
}

// Takes the kernel's " (deleted)" mark off path; true when it was there.
bool TakeDeletedMark(std::string_view& path) {
    if (!path.ends_with(kDeleted)) return false;
    path.remove_suffix(kDeleted.size());
    return true;
}

// A space or a tab, line feed, vertical tab, form feed or carriage return,
// compared directly: this runs for every character of every process's maps.
bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Takes the next blank-separated field off the front of text. A plain loop:
// the scan splits some hundred thousand fields when many processes run.
std::string_view TakeField(std::string_view& text) {
    std::size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::string_view field = text.substr(start, end - start);
    text.remove_prefix(end);
    return field;
}

// "major:minor", both in hexadecimal.
std::optional<dev_t> ParseDevice(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto major = ParseNumber<unsigned>(text.substr(0, colon), 16);
    const auto minor = ParseNumber<unsigned>(text.substr(colon + 1), 16);
    if (!major || !minor) return std::nullopt;
    return makedev(*major, *minor);
}

// One line of /proc/<pid>/maps: "range perms offset major:minor inode path".
// The path is everything after the inode's trailing blanks, blanks included.
// Anonymous mappings and the kernel's own ([heap], [stack]) have no inode or
// no absolute path and are left out.
struct MapsLine {
    std::string_view path;  // with the kernel's " (deleted)" mark, if any
    dev_t device = 0;
    ino_t inode = 0;
};

std::optional<MapsLine> ParseMapsLine(std::string_view line) {
    TakeField(line);  // the address range
    TakeField(line);  // the permissions
    TakeField(line);  // the offset
    const std::string_view deviceField = TakeField(line);
    const std::string_view inodeField = TakeField(line);
    if (inodeField == "0") return std::nullopt;  // most lines: anonymous memory
    const auto device = ParseDevice(deviceField);
    const auto inode = ParseNumber<unsigned long long>(inodeField);
    if (!device || !inode || *inode == 0) return std::nullopt;
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    if (start == line.size() || line[start] != '/') return std::nullopt;
    return MapsLine{line.substr(start), *device, static_cast<ino_t>(*inode)};
}

std::string ProcPath(pid_t process, const char* entry) {
    return "/proc/" + std::to_string(process) + "/" + entry;
}

// One process's files on their way to the question. A file is usually
// mapped several times in a row, so a repeat of the file just passed is
// dropped; and whether the maps named the program the process runs is
// noted, since its link then need not be stat'ed. The last path is copied
// into a string that the thread keeps from one process to the next: at most
// a path's length, however many files the process maps.
template <typename Visit>
class ProcessFiles {
  public:
    ProcessFiles(pid_t process, std::string_view program, bool programDeleted, std::string& last,
                 Visit& visit)
        : process_(process),
          program_(program),
          programDeleted_(programDeleted),
          last_(last),
          visit_(visit) {}

    // Takes a mapped file, its path as the kernel shows it; true when the
    // question wants no more.
    bool operator()(std::string_view path, dev_t device, ino_t inode) {
        const bool deleted = TakeDeletedMark(path);
        if (any_ && inode == lastInode_ && device == lastDevice_ && deleted == lastDeleted_ &&
            path == last_) {
            return false;
        }
        any_ = true;
        last_.assign(path);
        lastDevice_ = device;
        lastInode_ = inode;
        lastDeleted_ = deleted;
        if (deleted == programDeleted_ && path == program_) programMapped_ = true;
        return visit_(UsedFile{path, device, inode, process_, deleted});
    }

    // The files are read again from the first, another way.
    void Restart() {
        any_ = false;
        programMapped_ = false;
    }

    bool programMapped() const { return programMapped_; }

  private:
    pid_t process_;
    std::string_view program_;
    bool programDeleted_;
    std::string& last_;
    Visit& visit_;
    bool any_ = false;
    dev_t lastDevice_ = 0;
    ino_t lastInode_ = 0;
    bool lastDeleted_ = false;
    bool programMapped_ = false;
};

// The buffer the maps text is read through. A line longer than this cannot
// come from the kernel (a path is at most a page); one that did would be
// skipped, not kept.
constexpr std::size_t kTextBuffer = 65536;

template <typename Take>
bool TakeLine(std::string_view line, Take& take) {
    const std::optional<MapsLine> file = ParseMapsLine(line);
    return file && take(file->path, file->device, file->inode);
}

// The maps text open at fd, read through buffer (the thread's, kept from one
// process to the next) a buffer at a time and passed on line by line, until
// take returns true; returns whether it did. The kernel composes the text
// anew for every read, so each read asks for as much as the buffer holds; a
// line cut at the buffer's end moves to its start and is completed by the
// next read. The whole text is never held: a process that maps many files
// under long paths has megabytes of it.
template <typename Take>
bool ParseMaps(int fd, std::string& buffer, Take& take) {
    if (buffer.size() != kTextBuffer) buffer.resize(kTextBuffer);
    std::size_t kept = 0;   // the start of a line read so far, at the buffer's start
    bool overlong = false;  // the rest of a line that filled the buffer is yet to come
    for (;;) {
        const ssize_t got = read(fd, buffer.data() + kept, buffer.size() - kept);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::string_view text(buffer.data(), kept + static_cast<std::size_t>(got));
        for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
            const std::string_view line = text.substr(0, end);
            text.remove_prefix(end + 1);
            if (overlong) {
                overlong = false;
            } else if (TakeLine(line, take)) {
                return true;
            }
        }
        if (text.size() == buffer.size()) {
            overlong = true;
            kept = 0;
            continue;
        }
        std::memmove(buffer.data(), text.data(), text.size());
        kept = text.size();
    }
    // A last line without its line feed.
    return kept > 0 && !overlong && TakeLine(std::string_view(buffer.data(), kept), take);
}

// The kernel's binary question about one mapping (Linux 6.11 on; the C
// library's headers may predate it): the first file-backed mapping at or
// after an address, with its device, inode and path.
struct MapQuery {
    std::uint64_t size = sizeof(MapQuery);
    std::uint64_t flags = 0;
    std::uint64_t address = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t vmaFlags = 0;
    std::uint64_t pageSize = 0;
    std::uint64_t offset = 0;
    std::uint64_t inode = 0;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t nameSize = 0;
    std::uint32_t buildIdSize = 0;
    std::uint64_t nameAddress = 0;
    std::uint64_t buildIdAddress = 0;
};
constexpr unsigned long kMapQuery = _IOWR('f', 17, MapQuery);
constexpr std::uint64_t kCoveringOrNext = 0x10;
constexpr std::uint64_t kFileBacked = 0x20;

// Whether the kernel answers the question; cleared at the first sign that it
// does not, so that an older kernel costs one failed call, not one per
// process.
std::atomic<bool> queryAnswered{true};

enum class Asked { Answered, Taken, Refused };

// The files mapped in the process whose maps are open at fd, asked mapping by
// mapping: the kernel then composes no text and there is none to parse,
// which takes a fifth to a third off a look at many processes. Taken when
// take returned true; Refused when the question cannot be answered and the
// text must be read instead (take may have seen some files by then).
template <typename Take>
Asked QueryMaps(int fd, Take& take) {
    if (!queryAnswered.load(std::memory_order_relaxed)) return Asked::Refused;
    char name[PATH_MAX];
    for (std::uint64_t address = 0;;) {
        MapQuery q;
        q.flags = kCoveringOrNext | kFileBacked;
        q.address = address;
        q.nameSize = sizeof name;
        q.nameAddress = reinterpret_cast<std::uintptr_t>(name);
        if (ioctl(fd, kMapQuery, &q) != 0) {
            if (errno == ENOENT) return Asked::Answered;  // no mapping further on
            if (errno == ENOTTY || errno == EINVAL) queryAnswered = false;
            return Asked::Refused;
        }
        // The size the kernel reports counts the terminating zero.
        const std::string_view path(name, q.nameSize > 0 ? q.nameSize - 1 : 0);
        if (path.starts_with('/') &&
            take(path, makedev(q.major, q.minor), static_cast<ino_t>(q.inode))) {
            return Asked::Taken;
        }
        address = q.end;
    }
}

// The maps open at fd, asked where the kernel answers and read as text
// elsewhere; true when take wanted no more.
template <typename Visit>
bool ReadMaps(int fd, ProcessFiles<Visit>& files, std::string& text) {
    const Asked asked = QueryMaps(fd, files);
    if (asked != Asked::Refused) return asked == Asked::Taken;
    files.Restart();
    return ParseMaps(fd, text, files);
}

// What a thread reads processes with: buffers that it keeps from one
// process to the next, a path and the text buffer, so that reading
// allocates nothing for each mapping.
class Reader {
  public:
    // Passes the files one process maps to visit, then the program it runs
    // unless the maps already named it (the program's own image is mapped
    // too); true when visit returned true.
    template <typename Visit>
    bool Read(pid_t process, Visit& visit) {
        const std::string link = ProcPath(process, "exe");
        char target[PATH_MAX];
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        std::string_view program(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        const bool programDeleted = TakeDeletedMark(program);

        ProcessFiles<Visit> files(process, program, programDeleted, last_, visit);
        const int fd = open(ProcPath(process, "maps").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const bool taken = ReadMaps(fd, files, text_);
            close(fd);
            if (taken) return true;
        }
        if (program.empty() || files.programMapped()) return false;
        // The link itself leads to the file the process runs, deleted or not.
        struct stat st {};
        if (stat(link.c_str(), &st) != 0) return false;
        return visit(UsedFile{program, st.st_dev, st.st_ino, process, programDeleted});
    }

  private:
    std::string last_;
    std::string text_;
};

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// Below this many processes a second thread costs more than it saves.
constexpr std::size_t kTwoThreadsFrom = 256;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// One search through the processes, shared by the threads that read them.
struct Search {
    std::span<const pid_t> processes;
    const std::function<bool(const UsedFile&)>& match;
    const std::function<void(const UsedFile&)>& see;  // may be empty
    // The earliest process, by its place in /proc's order, that a thread
    // found a match in: the processes after it need not be asked any more.
    std::atomic<std::size_t> first{kNone};

    void Found(std::size_t at) {
        std::size_t earliest = first.load(std::memory_order_relaxed);
        while (at < earliest && !first.compare_exchange_weak(earliest, at)) {
        }
    }
};

// Reading a process's maps is most of the cost, and the kernel composes each
// on the reader's processor: with many processes two threads share the
// reading, each the processes from its first on, every step-th. Each keeps
// the first match among its own processes, and stops (unless it must see
// everything) once it has one or the other thread has an earlier one; the
// search's answer is the earlier of the two.
class Share {
  public:
    Share(Search& search, std::size_t first, std::size_t step)
        : search_(search), first_(first), step_(step) {}

    void Run() {
        Reader reader;
        const bool seeAll = static_cast<bool>(search_.see);
        for (std::size_t at = first_; at < search_.processes.size(); at += step_) {
            bool asking = !found_ && at < search_.first.load(std::memory_order_relaxed);
            if (!asking && !seeAll) return;
            auto visit = [&](const UsedFile& file) {
                if (seeAll) search_.see(file);
                if (asking && search_.first.load(std::memory_order_relaxed) < at) {
                    asking = false;  // another thread matched in an earlier process
                } else if (asking && search_.match(file)) {
                    found_ = FoundFile::Of(file);
                    foundAt_ = at;
                    search_.Found(at);
                    asking = false;
                }
                return !asking && !seeAll;
            };
            reader.Read(search_.processes[at], visit);
        }
    }

    const std::optional<FoundFile>& found() const { return found_; }
    std::size_t foundAt() const { return foundAt_; }

  private:
    Search& search_;
    std::size_t first_;
    std::size_t step_;
    std::optional<FoundFile> found_;
    std::size_t foundAt_ = kNone;
};

void* RunShare(void* share) {
    static_cast<Share*>(share)->Run();
    return nullptr;
}

// The first field after prefix on the first line of the file that starts
// with it: "Uid:" in a process's status, "processes" in the system's.
std::optional<std::string> FieldOf(const std::string& path, std::string_view prefix) {
    const krx::File file = krx::File::Open(path.c_str(), "r");
    std::string line;
    while (file && krx::ReadLine(file.get(), line)) {
        if (!line.starts_with(prefix)) continue;
        std::string_view fields = std::string_view(line).substr(prefix.size());
        return std::string(TakeField(fields));
    }
    return std::nullopt;
}

}  // namespace

std::optional<ProcessStarts> ReadProcessStarts() {
    // "0.20 0.18 0.12 1/80 11206": the loads, the runnable and all tasks, the last id.
    const krx::File loads = krx::File::Open("/proc/loadavg", "r");
    std::string line;
    if (!loads || !krx::ReadLine(loads.get(), line)) return std::nullopt;
    std::string_view fields = line;
    for (int skipped = 0; skipped < 4; ++skipped) TakeField(fields);
    const std::optional<pid_t> lastId = ParseNumber<pid_t>(TakeField(fields));
    const std::optional<std::string> count = FieldOf("/proc/stat", "processes ");
    const std::optional<std::uint64_t> started =
        count ? ParseNumber<std::uint64_t>(*count) : std::nullopt;
    if (!lastId || !started) return std::nullopt;
    return ProcessStarts{*started, *lastId};
}

// The one list a scan holds that grows with the system: four bytes a
// process, and the kernel bounds their number.
ProcessList ListProcesses() {
    ProcessList list{{}, ReadProcessStarts()};
    const std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
    while (proc) {
        const dirent* entry = readdir(proc.get());
        if (entry == nullptr) break;
        if (const std::optional<pid_t> process = ProcessOf(entry->d_name)) {
            list.processes.push_back(*process);
        }
    }
    return list;
}

std::optional<std::vector<pid_t>> IdsGivenOut(const ProcessStarts& then, const ProcessStarts& now) {
    if (now.count < then.count || now.lastId < then.lastId) return std::nullopt;
    const auto passed = static_cast<std::uint64_t>(now.lastId - then.lastId);
    if (now.count - then.count > passed || passed > kMostIdsGivenOut) return std::nullopt;
    std::vector<pid_t> ids;
    for (pid_t id = then.lastId + 1; id <= now.lastId; ++id) ids.push_back(id);
    return ids;
}

std::optional<FoundFile> FindUsedFile(const std::function<bool(const UsedFile&)>& match,
                                      const std::function<void(const UsedFile&)>& see) {
    return FindUsedFile(ListProcesses().processes, match, see);
}

std::optional<FoundFile> FindUsedFile(std::span<const pid_t> processes,
                                      const std::function<bool(const UsedFile&)>& match,
                                      const std::function<void(const UsedFile&)>& see) {
    Search search{processes, match, see};
    // A thread of libc's own: std::thread would take some kilobytes of the
    // C++ runtime into the kit for this one use. Without a second thread, one
    // reads them all.
    Share second(search, 1, 2);
    pthread_t helper{};
    const bool two = processes.size() >= kTwoThreadsFrom &&
                     pthread_create(&helper, nullptr, RunShare, &second) == 0;
    Share own(search, 0, two ? 2 : 1);
    own.Run();
    if (!two) return own.found();
    pthread_join(helper, nullptr);
    return second.foundAt() < own.foundAt() ? second.found() : own.found();
}

std::optional<uid_t> RealUserOf(pid_t process) {
    // "Uid:" real, effective, saved, file system
    const std::optional<std::string> user = FieldOf(ProcPath(process, "status"), "Uid:");
    return user ? ParseNumber<uid_t>(*user) : std::nullopt;
}

bool ReadMappedFiles(pid_t process, MapsSource source,
                     const std::function<void(const UsedFile&)>& visit) {
    const int fd = open(ProcPath(process, "maps").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    auto passOn = [&visit](const UsedFile& file) {
        visit(file);
        return false;
    };
    std::string last;
    ProcessFiles files(process, std::string_view(), false, last, passOn);
    bool read = true;
    if (source == MapsSource::Query) {
        read = QueryMaps(fd, files) != Asked::Refused;
    } else {
        std::string text;
        ParseMaps(fd, text, files);
    }
    close(fd);
    return read;
}

}  // namespace platform
