#include "proc_scan.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

namespace platform {
namespace {

constexpr std::string_view kDeleted = " (deleted)";

bool IsPid(const char* name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name) {
        if (!std::isdigit(static_cast<unsigned char>(*name))) return false;
    }
    return true;
}

// Takes the kernel's " (deleted)" mark off path; true when it was there.
bool TakeDeletedMark(std::string& path) {
    if (!path.ends_with(kDeleted)) return false;
    path.resize(path.size() - kDeleted.size());
    return true;
}

// One line of /proc/<pid>/maps: "range perms offset major:minor inode path".
// The path is everything after the inode's trailing blanks, blanks included.
bool ParseMapsLine(const std::string& line, pid_t process, UsedFile& file) {
    std::istringstream fields(line);
    std::string range, perms, offset, device;
    unsigned long long inode = 0;
    if (!(fields >> range >> perms >> offset >> device >> inode) || inode == 0) return false;
    std::string path;
    std::getline(fields >> std::ws, path);
    if (path.empty() || path.front() != '/') return false;
    const bool deleted = TakeDeletedMark(path);
    unsigned major = 0, minor = 0;
    if (std::sscanf(device.c_str(), "%x:%x", &major, &minor) != 2) return false;
    file = UsedFile{path, makedev(major, minor), static_cast<ino_t>(inode), process, deleted};
    return true;
}

std::string ProcPath(pid_t process, const char* entry) {
    return "/proc/" + std::to_string(process) + "/" + entry;
}

bool VisitMaps(pid_t process, const std::function<bool(const UsedFile&)>& visit) {
    std::ifstream maps(ProcPath(process, "maps"));
    std::string line;
    UsedFile previous;  // a file is usually mapped several times in a row
    while (std::getline(maps, line)) {
        UsedFile file;
        if (!ParseMapsLine(line, process, file) || file == previous) continue;
        previous = file;
        if (visit(file)) return true;
    }
    return false;
}

bool VisitExe(pid_t process, const std::function<bool(const UsedFile&)>& visit) {
    const std::string link = ProcPath(process, "exe");
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    std::string path(target, static_cast<std::size_t>(length));
    const bool deleted = TakeDeletedMark(path);
    // The link itself leads to the file the process runs, deleted or not.
    struct stat st {};
    if (stat(link.c_str(), &st) != 0) return false;
    return visit(UsedFile{path, st.st_dev, st.st_ino, process, deleted});
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

bool FindUsedFile(const std::function<bool(const UsedFile&)>& visit) {
    const std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
    if (!proc) return false;
    while (const dirent* entry = readdir(proc.get())) {
        if (!IsPid(entry->d_name)) continue;
        const auto process = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (VisitExe(process, visit) || VisitMaps(process, visit)) return true;
    }
    return false;
}

std::optional<uid_t> RealUserOf(pid_t process) {
    std::ifstream status(ProcPath(process, "status"));
    std::string line;
    while (std::getline(status, line)) {
        // "Uid:" real, effective, saved, file system
        if (!line.starts_with("Uid:")) continue;
        std::istringstream fields(line.substr(4));
        uid_t real = 0;
        if (fields >> real) return real;
        return std::nullopt;
    }
    return std::nullopt;
}

bool FileInUse(const std::string& path) {
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) return false;
    // Layered file systems may show the kernel a device and inode other than
    // the ones stat reports, so the resolved path counts as well.
    char resolved[PATH_MAX];
    const std::string canonical = realpath(path.c_str(), resolved) ? resolved : path;
    // A deleted file's path names a newer file, not the one in use; its device
    // and inode still count, since another name may lead to the same file.
    return FindUsedFile([&](const UsedFile& used) {
        return (used.inode == target.st_ino && used.device == target.st_dev) ||
               (!used.deleted && used.path == canonical);
    });
}

}  // namespace platform
