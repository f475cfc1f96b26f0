// Finding the users of a file means reading every process's maps, which costs
// in proportion to the processes running. A phase that copies many files asks
// the platform to remember what it saw: the first question reads every
// process once, keeping every file in use, and later ones look it up.
#include "file_in_use.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "os2.h"
#include "proc_scan.h"

namespace platform {
namespace {

// A file is in use when a process uses the very file (its device and inode)
// or, on layered file systems that may show the kernel a device and inode
// other than the ones stat reports, a file of the same resolved path. A
// deleted file's path names a newer file, not the one in use: only its device
// and inode count, since another name may lead to the same file.
bool Matches(const UsedFile& used, const struct stat& target, const std::string& canonical) {
    return (used.inode == target.st_ino && used.device == target.st_dev) ||
           (!used.deleted && used.path == canonical);
}

// Every file in use when the scan ran, found as Matches would find it. The
// inodes are sorted for the search; the paths, a few per process, are few
// enough to be compared one by one.
class UsedFiles {
  public:
    static UsedFiles Scan() {
        UsedFiles files;
        FindUsedFile([&files](const UsedFile& used) {
            files.inodes_.emplace_back(used.device, used.inode);
            if (!used.deleted) files.paths_.push_back(used.path);
            return false;
        });
        std::sort(files.inodes_.begin(), files.inodes_.end());
        return files;
    }

    bool Contains(const struct stat& target, const std::string& canonical) const {
        return std::binary_search(inodes_.begin(), inodes_.end(),
                                  std::pair(target.st_dev, target.st_ino)) ||
               std::find(paths_.begin(), paths_.end(), canonical) != paths_.end();
    }

  private:
    std::vector<std::pair<dev_t, ino_t>> inodes_;
    std::vector<std::string> paths_;
};

struct Remembered {
    bool active = false;
    std::optional<UsedFiles> files;  // taken at the first question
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
        return FindUsedFile([&](const UsedFile& used) { return Matches(used, target, canonical); });
    }
    if (!memory.files) memory.files = UsedFiles::Scan();
    return memory.files->Contains(target, canonical);
}

}  // namespace platform

// A look already remembered (the kit's unattended run remembers the one that
// found the installation) is kept.
extern "C" APIRET DosRememberModuleUse(void) {
    platform::Memory().active = true;
    platform::RememberProcesses();
    return NO_ERROR;
}

extern "C" APIRET DosForgetModuleUse(void) {
    platform::Memory() = {};
    platform::ForgetProcesses();
    return NO_ERROR;
}
