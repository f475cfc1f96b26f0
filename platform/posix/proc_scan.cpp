#include "proc_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string_view>

#include "file.h"

namespace platform {
namespace {

constexpr std::string_view kDeleted = " (deleted)";
constexpr std::string_view kBlanks = " \t\n\v\f\r";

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

// Takes the next blank-separated field off the front of text.
std::string_view TakeField(std::string_view& text) {
    const auto start = text.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return text = {};
    text.remove_prefix(start);
    const std::string_view field = text.substr(0, text.find_first_of(kBlanks));
    text.remove_prefix(field.size());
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
std::optional<UsedFile> ParseMapsLine(std::string_view line, pid_t process) {
    TakeField(line);  // the address range
    TakeField(line);  // the permissions
    TakeField(line);  // the offset
    const auto device = ParseDevice(TakeField(line));
    const auto inode = ParseNumber<unsigned long long>(TakeField(line));
    if (!device || !inode || *inode == 0) return std::nullopt;
    const auto start = line.find_first_not_of(kBlanks);
    if (start == std::string_view::npos || line[start] != '/') return std::nullopt;
    std::string_view path = line.substr(start);
    const bool deleted = TakeDeletedMark(path);
    return UsedFile{std::string(path), *device, static_cast<ino_t>(*inode), process, deleted};
}

std::string ProcPath(pid_t process, const char* entry) {
    return "/proc/" + std::to_string(process) + "/" + entry;
}

// The whole of a /proc file, read with as few calls as its size allows: the
// kernel composes the text anew for every read. Empty when it cannot be read.
std::string ReadProcFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    std::size_t used = 0;
    for (;;) {
        if (text.size() - used < 4096) text.resize(used + 16384);
        const ssize_t got = read(fd, text.data() + used, text.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        used += static_cast<std::size_t>(got);
    }
    close(fd);
    text.resize(used);
    return text;
}

bool VisitMaps(pid_t process, const std::function<bool(const UsedFile&)>& visit) {
    const std::string maps = ReadProcFile(ProcPath(process, "maps"));
    std::string_view rest = maps;
    UsedFile previous;  // a file is usually mapped several times in a row
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        std::optional<UsedFile> file = ParseMapsLine(line, process);
        if (!file || *file == previous) continue;
        previous = std::move(*file);
        if (visit(previous)) return true;
    }
    return false;
}

bool VisitExe(pid_t process, const std::function<bool(const UsedFile&)>& visit) {
    const std::string link = ProcPath(process, "exe");
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    std::string_view path(target, static_cast<std::size_t>(length));
    const bool deleted = TakeDeletedMark(path);
    // The link itself leads to the file the process runs, deleted or not.
    struct stat st {};
    if (stat(link.c_str(), &st) != 0) return false;
    return visit(UsedFile{std::string(path), st.st_dev, st.st_ino, process, deleted});
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

bool FindUsedFile(const std::function<bool(const UsedFile&)>& visit) {
    const std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
    if (!proc) return false;
    while (const dirent* entry = readdir(proc.get())) {
        const std::optional<pid_t> process = ProcessOf(entry->d_name);
        if (!process) continue;
        if (VisitExe(*process, visit) || VisitMaps(*process, visit)) return true;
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

}  // namespace platform
