// Finding the users of a file means reading every process's maps, which costs
// in proportion to the processes running. A phase that copies many files asks
// the platform to remember what it saw: the first question about a file of a
// directory reads every process once, and later ones about that directory
// look it up.
//
// What a look keeps is bounded by the question, not by what processes map:
// of everything it reads, only the files of the asked file's directory that
// some process uses, at most the entries the directory had. Keeping every
// mapped file's device and inode instead would answer for any directory, but
// grows with the mappings, and any user can make millions of those. The kit
// asks about the files of its installation, so one look still serves a whole
// phase; a question about another directory takes a look of its own.
#include "file_in_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "os2.h"
#include "proc_scan.h"

namespace platform {
namespace {

using Inode = std::pair<dev_t, ino_t>;

// A file is in use when a process uses the very file (its device and inode)
// or, on layered file systems that may show the kernel a device and inode
// other than the ones stat reports, a file of the same resolved path. A
// deleted file's path names a newer file, not the one in use: only its device
// and inode count, since another name may lead to the same file.
bool Matches(const UsedFile& used, const struct stat& target, const std::string& canonical) {
    return (used.inode == target.st_ino && used.device == target.st_dev) ||
           (!used.deleted && used.path == canonical);
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// The entries of a directory, each by its name and by its device and inode
// (of the entry itself: a link's target lies in another directory, and is
// asked about there), both sorted for the search.
struct Entries {
    std::vector<Inode> inodes;
    std::vector<std::string> names;

    static Entries Of(const std::string& directory) {
        Entries entries;
        const std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
        while (dir) {
            const dirent* entry = readdir(dir.get());
            if (entry == nullptr) break;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                entries.inodes.emplace_back(st.st_dev, st.st_ino);
            }
            entries.names.emplace_back(name);
        }
        std::sort(entries.inodes.begin(), entries.inodes.end());
        std::sort(entries.names.begin(), entries.names.end());
        return entries;
    }
};

// Which files of one directory were in use when the look ran, found as
// Matches would find them: by device and inode, or by a path in the
// directory that was not marked deleted.
class DirectoryUse {
  public:
    static DirectoryUse Look(const std::string& directory) {
        Entries entries = Entries::Of(directory);
        const std::string prefix = directory.ends_with('/') ? directory : directory + '/';
        std::vector<bool> inodeUsed(entries.inodes.size());
        std::vector<bool> nameUsed(entries.names.size());
        std::mutex marking;  // two threads may read the processes
        FindUsedFile([&](const UsedFile& used) {
            const Inode inode(used.device, used.inode);
            const auto i = std::lower_bound(entries.inodes.begin(), entries.inodes.end(), inode);
            if (i != entries.inodes.end() && *i == inode) {
                const std::lock_guard lock(marking);
                inodeUsed[i - entries.inodes.begin()] = true;
            }
            if (used.deleted || !used.path.starts_with(prefix)) return false;
            const std::string_view name = used.path.substr(prefix.size());
            if (name.find('/') != std::string_view::npos) return false;
            const auto n = std::lower_bound(entries.names.begin(), entries.names.end(), name);
            if (n != entries.names.end() && *n == name) {
                const std::lock_guard lock(marking);
                nameUsed[n - entries.names.begin()] = true;
            }
            return false;
        });
        DirectoryUse use;
        for (std::size_t i = 0; i < entries.inodes.size(); ++i) {
            if (inodeUsed[i]) use.inodes_.push_back(entries.inodes[i]);
        }
        for (std::size_t n = 0; n < entries.names.size(); ++n) {
            if (nameUsed[n]) use.names_.push_back(std::move(entries.names[n]));
        }
        return use;
    }

    // A file that came into the directory after the look is not in use by
    // its device and inode, whatever used it elsewhere then: like a process
    // that loaded it meanwhile, the look did not see it.
    bool Contains(const struct stat& target, std::string_view name) const {
        return std::binary_search(inodes_.begin(), inodes_.end(),
                                  Inode(target.st_dev, target.st_ino)) ||
               std::binary_search(names_.begin(), names_.end(), name);
    }

  private:
    std::vector<Inode> inodes_;
    std::vector<std::string> names_;
};

struct Remembered {
    bool active = false;
    // By directory, each taken at the first question about one of its files.
    std::map<std::string, DirectoryUse, std::less<>> directories;
};

Remembered& Memory() {
    static Remembered memory;
    return memory;
}

}  // namespace

bool FileInUse(const std::string& path) {
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) return false;
    char resolved[PATH_MAX];
    const std::string canonical = realpath(path.c_str(), resolved) ? resolved : path;
    Remembered& memory = Memory();
    if (!memory.active) {
        return FindUsedFile([&](const UsedFile& used) { return Matches(used, target, canonical); })
            .has_value();
    }
    const auto slash = canonical.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : canonical.substr(0, slash);
    const std::string_view name =
        std::string_view(canonical).substr(slash == std::string::npos ? 0 : slash + 1);
    auto known = memory.directories.find(directory);
    if (known == memory.directories.end()) {
        known = memory.directories.emplace(directory, DirectoryUse::Look(directory)).first;
    }
    return known->second.Contains(target, name);
}

}  // namespace platform

// A look already remembered is kept.
extern "C" APIRET DosRememberModuleUse(void) {
    platform::Memory().active = true;
    return NO_ERROR;
}

extern "C" APIRET DosForgetModuleUse(void) {
    platform::Memory() = {};
    return NO_ERROR;
}
