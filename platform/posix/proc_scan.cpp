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

// The whole of a /proc file open at fd, read with as few calls as its size
// allows: the kernel composes the text anew for every read. The buffer is
// the caller's, kept (and never cleared) from one process to the next; the
// text is its start.
std::string_view ReadWhole(int fd, std::string& text) {
    std::size_t used = 0;
    if (text.size() < 65536) text.resize(65536);
    for (;;) {
        if (text.size() - used < 4096) text.resize(2 * text.size());
        const ssize_t got = read(fd, text.data() + used, text.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        used += static_cast<std::size_t>(got);
    }
    return std::string_view(text).substr(0, used);
}

// Adds a mapped file, its path as the kernel shows it, to a process's list,
// unless it repeats the last one: a file is usually mapped several times in
// a row.
void AddMapped(std::vector<UsedFile>& files, pid_t process, std::string_view path, dev_t device,
               ino_t inode) {
    const bool deleted = TakeDeletedMark(path);
    if (!files.empty() && files.back().inode == inode && files.back().device == device &&
        files.back().deleted == deleted && files.back().path == path) {
        return;
    }
    files.push_back(UsedFile{std::string(path), device, inode, process, deleted});
}

void ParseMaps(std::string_view text, pid_t process, std::vector<UsedFile>& files) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (const std::optional<MapsLine> file = ParseMapsLine(line)) {
            AddMapped(files, process, file->path, file->device, file->inode);
        }
    }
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

// The files mapped in the process whose maps are open at fd, asked mapping by
// mapping: the kernel then composes no text and there is none to parse,
// which takes a fifth to a third off a look at many processes. False, with files as
// they were, when the question cannot be answered and the text must be read
// instead.
bool QueryMaps(int fd, pid_t process, std::vector<UsedFile>& files) {
    if (!queryAnswered.load(std::memory_order_relaxed)) return false;
    const std::size_t before = files.size();
    char name[PATH_MAX];
    for (std::uint64_t address = 0;;) {
        MapQuery q;
        q.flags = kCoveringOrNext | kFileBacked;
        q.address = address;
        q.nameSize = sizeof name;
        q.nameAddress = reinterpret_cast<std::uintptr_t>(name);
        if (ioctl(fd, kMapQuery, &q) != 0) {
            if (errno == ENOENT) return true;  // no mapping further on
            if (errno == ENOTTY || errno == EINVAL) queryAnswered = false;
            files.resize(before);
            return false;
        }
        // The size the kernel reports counts the terminating zero.
        const std::string_view path(name, q.nameSize > 0 ? q.nameSize - 1 : 0);
        if (path.starts_with('/')) {
            AddMapped(files, process, path, makedev(q.major, q.minor), static_cast<ino_t>(q.inode));
        }
        address = q.end;
    }
}

// The files one process maps, then the program it runs unless the maps
// already named it (the program's own image is mapped too).
void Gather(pid_t process, std::vector<UsedFile>& files, std::string& buffer) {
    const int fd = open(ProcPath(process, "maps").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (!QueryMaps(fd, process, files)) ParseMaps(ReadWhole(fd, buffer), process, files);
        close(fd);
    }
    const std::string link = ProcPath(process, "exe");
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return;
    std::string_view path(target, static_cast<std::size_t>(length));
    const bool deleted = TakeDeletedMark(path);
    for (const UsedFile& mapped : files) {
        if (mapped.path == path && mapped.deleted == deleted) return;
    }
    // The link itself leads to the file the process runs, deleted or not.
    struct stat st {};
    if (stat(link.c_str(), &st) != 0) return;
    files.push_back(UsedFile{std::string(path), st.st_dev, st.st_ino, process, deleted});
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

std::vector<pid_t> Processes() {
    std::vector<pid_t> processes;
    const std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
    while (proc) {
        const dirent* entry = readdir(proc.get());
        if (entry == nullptr) break;
        if (const std::optional<pid_t> process = ProcessOf(entry->d_name)) {
            processes.push_back(*process);
        }
    }
    return processes;
}

// Below this many processes a second thread costs more than it saves.
constexpr std::size_t kTwoThreadsFrom = 256;

// Reading a process's maps is most of the cost, and the kernel composes each
// on the reader's processor: with many processes two threads share the
// reading, each keeping what its processes use, and the visits then go in
// the order of /proc as before.
using Findings = std::vector<std::vector<UsedFile>>;  // per process, in /proc's order

struct Memory {
    bool active = false;
    std::optional<Findings> findings;
};

Memory& Remembered() {
    static Memory memory;
    return memory;
}

// The processes from first on, every step-th, read into used.
struct Share {
    const std::vector<pid_t>* processes;
    Findings* used;
    std::size_t first;
    std::size_t step;

    void Run() const {
        std::string buffer;
        for (std::size_t i = first; i < processes->size(); i += step) {
            Gather((*processes)[i], (*used)[i], buffer);
        }
    }
};

void* GatherShare(void* share) {
    static_cast<const Share*>(share)->Run();
    return nullptr;
}

Findings Look() {
    const std::vector<pid_t> processes = Processes();
    Findings used(processes.size());
    // A thread of libc's own: std::thread would take some kilobytes of the
    // C++ runtime into the kit for this one use.
    pthread_t helper{};
    Share second{&processes, &used, 1, 2};
    if (processes.size() >= kTwoThreadsFrom &&
        pthread_create(&helper, nullptr, GatherShare, &second) == 0) {
        Share{&processes, &used, 0, 2}.Run();
        pthread_join(helper, nullptr);
    } else {
        // No second thread wanted, or none to be had: one reads them all.
        Share{&processes, &used, 0, 1}.Run();
    }
    return used;
}

}  // namespace

void RememberProcesses() {
    Remembered().active = true;
}

void ForgetProcesses() {
    Remembered() = {};
}

bool FindUsedFile(const std::function<bool(const UsedFile&)>& visit) {
    Memory& memory = Remembered();
    std::optional<Findings> fresh;
    if (!memory.active) {
        fresh = Look();
    } else if (!memory.findings) {
        memory.findings = Look();
    }
    for (const std::vector<UsedFile>& files : memory.active ? *memory.findings : *fresh) {
        for (const UsedFile& file : files) {
            if (visit(file)) return true;
        }
    }
    return false;
}

std::optional<uid_t> RealUserOf(pid_t process) {
    const krx::File status = krx::File::Open(ProcPath(process, "status").c_str(), "r");
    std::string line;
    while (status && krx::ReadLine(status.get(), line)) {
        // "Uid:" real, effective, saved, file system
        if (!line.starts_with("Uid:")) continue;
        std::string_view fields = std::string_view(line).substr(4);
        return ParseNumber<uid_t>(TakeField(fields));
    }
    return std::nullopt;
}

std::optional<std::vector<UsedFile>> MappedFiles(pid_t process, MapsSource source) {
    const int fd = open(ProcPath(process, "maps").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<UsedFile> files;
    std::string buffer;
    bool read = true;
    if (source == MapsSource::Query) {
        read = QueryMaps(fd, process, files);
    } else {
        ParseMaps(ReadWhole(fd, buffer), process, files);
    }
    close(fd);
    if (!read) return std::nullopt;
    return files;
}

}  // namespace platform
