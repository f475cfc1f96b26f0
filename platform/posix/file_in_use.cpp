// Finding the users of a file means reading every process's maps, which costs
// in proportion to the processes running. A phase that copies many files asks
// the platform to remember what it saw: the first question reads every
// process once, and later ones look it up, reading only the processes
// started since.
//
// What a look keeps must not grow with what other processes map: any user
// can map millions of files, or one file under thousands of long paths, and
// the kit runs as root. So the look keeps each file in use once, by device
// and inode and by path, and only up to kLookBudget bytes: far more than the
// few thousand files a busy system maps, far less than what an attacker's
// processes could make it keep. A look that saw more keeps nothing, and each
// question is then answered by a look of its own at the asked file's
// directory, which keeps only which files of that directory are in use: what
// is kept is bounded by the questions, and the kit asks about the files of
// its installation, so one more look serves a whole phase.
#include "file_in_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <list>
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

// The most a remembered look keeps, counting each file kept as its path's
// length and kEntryBytes for the bookkeeping around it.
constexpr std::size_t kLookBudget = 8u << 20;
constexpr std::size_t kEntryBytes = 64;

// Distinct values, each kept once, found by a 64-bit hash through an
// open-addressed table of indices (a power of two in size, at most half
// full). The kit carries none of the library's hashed or ordered containers
// (a hashed one's growth policy takes the maths library in), and a table of
// indices does their work here in a few lines.
template <typename Value>
class DistinctValues {
  public:
    // Adds the value unless it is there; true when it was added.
    template <typename Key>
    bool Add(const Key& key, std::uint64_t hash) {
        if (2 * (values_.size() + 1) > slots_.size()) Grow();
        std::size_t at = Find(key, hash);
        if (slots_[at] != 0) return false;
        values_.emplace_back(key);
        hashes_.push_back(hash);
        slots_[at] = static_cast<std::uint32_t>(values_.size());
        return true;
    }

    template <typename Key>
    bool Contains(const Key& key, std::uint64_t hash) const {
        return !slots_.empty() && slots_[Find(key, hash)] != 0;
    }

  private:
    // The slot that holds the key, or the free one where it would go.
    template <typename Key>
    std::size_t Find(const Key& key, std::uint64_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint32_t slot = slots_[at];
            if (slot == 0 || (hashes_[slot - 1] == hash && values_[slot - 1] == key)) return at;
        }
    }

    void Grow() {
        slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), 0);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = 0; i < hashes_.size(); ++i) {
            std::size_t at = hashes_[i] & mask;
            while (slots_[at] != 0) at = (at + 1) & mask;
            slots_[at] = static_cast<std::uint32_t>(i + 1);
        }
    }

    std::vector<Value> values_;
    std::vector<std::uint64_t> hashes_;
    std::vector<std::uint32_t> slots_;  // 0 free, else the value's index plus 1
};

std::uint64_t HashOf(const Inode& inode) {
    // The device spread over the bits the inode number leaves alike.
    return (static_cast<std::uint64_t>(inode.first) * 0x9E3779B97F4A7C15u) ^
           static_cast<std::uint64_t>(inode.second) * 0xC2B2AE3D27D4EB4Fu;
}

std::uint64_t HashOf(std::string_view path) {
    return std::hash<std::string_view>{}(path);
}

// Files by device and inode and by path (or, within one directory, by name).
struct FileSet {
    DistinctValues<Inode> inodes;
    DistinctValues<std::string> paths;

    bool AddInode(const Inode& inode) { return inodes.Add(inode, HashOf(inode)); }
    bool AddPath(std::string_view path) { return paths.Add(path, HashOf(path)); }
    bool HasInode(const Inode& inode) const { return inodes.Contains(inode, HashOf(inode)); }
    bool HasPath(std::string_view path) const { return paths.Contains(path, HashOf(path)); }
};

// Every file in use when the look ran, found as Matches would find it, each
// kept once however many processes map it how often, while it fits the
// budget.
class UsedFiles {
  public:
    // Called by the scan's threads for every file of every process.
    void See(const UsedFile& used) {
        const std::lock_guard lock(seeing_);
        if (overflowed_) return;
        if (files_.AddInode(Inode(used.device, used.inode))) bytes_ += kEntryBytes;
        if (!used.deleted && files_.AddPath(used.path)) bytes_ += kEntryBytes + used.path.size();
        if (bytes_ > kLookBudget) {
            overflowed_ = true;
            files_ = {};
        }
    }

    // Whether the look saw more than it may keep, and kept nothing.
    bool overflowed() const { return overflowed_; }

    bool Contains(const struct stat& target, const std::string& canonical) const {
        return files_.HasInode(Inode(target.st_dev, target.st_ino)) || files_.HasPath(canonical);
    }

  private:
    std::mutex seeing_;
    FileSet files_;
    std::size_t bytes_ = 0;
    bool overflowed_ = false;
};

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// The entries of a directory, each by its device and inode (of the entry
// itself: a link's target lies in another directory, and is asked about
// there) and by its name.
FileSet EntriesOf(const std::string& directory) {
    FileSet entries;
    const std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    while (dir) {
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entries.AddInode(Inode(st.st_dev, st.st_ino));
        }
        entries.AddPath(name);
    }
    return entries;
}

// Which files of one directory are in use, found as Matches would find them:
// by device and inode, or by a path in the directory that was not marked
// deleted. It keeps at most the entries the directory had when its look ran:
// a file that came into the directory later is not in use by its device and
// inode, whatever uses it elsewhere.
class DirectoryUse {
  public:
    // Takes the look at the processes.
    explicit DirectoryUse(std::string directory)
        : directory_(std::move(directory)),
          prefix_(directory_.ends_with('/') ? directory_ : directory_ + '/'),
          entries_(EntriesOf(directory_)) {
        FindUsedFile([this](const UsedFile& used) {
            See(used);
            return false;
        });
    }

    // Notes the file when it is one of the directory's entries. The two
    // threads of a scan may call it at once.
    void See(const UsedFile& used) {
        const Inode inode(used.device, used.inode);
        if (entries_.HasInode(inode)) {
            const std::lock_guard lock(marking_);
            used_.AddInode(inode);
        }
        if (used.deleted || !used.path.starts_with(prefix_)) return;
        const std::string_view name = used.path.substr(prefix_.size());
        if (name.find('/') == std::string_view::npos && entries_.HasPath(name)) {
            const std::lock_guard lock(marking_);
            used_.AddPath(name);
        }
    }

    const std::string& directory() const { return directory_; }

    bool Contains(const struct stat& target, std::string_view name) const {
        return used_.HasInode(Inode(target.st_dev, target.st_ino)) || used_.HasPath(name);
    }

  private:
    std::string directory_;
    std::string prefix_;
    FileSet entries_;
    std::mutex marking_;
    FileSet used_;
};

// A look is taken once, but the questions come over a whole phase: a
// process started meanwhile may have loaded a module since. So before each
// question the processes started since the look was listed are read and
// added to it. While the system starts no process that costs two short
// reads; the ids it gave out since tell which processes are new (each id
// then costs one failed open, or a read of its maps), and only when they
// cannot is /proc listed again and what the look has not read is read. A
// process that the look read and that loads a module later is not seen (nor,
// where /proc had to be listed, one whose id was freed and given out again
// since, which the system does only once it has gone round all its ids).
struct Remembered {
    bool active = false;
    std::optional<UsedFiles> look;  // taken at the first question
    // By directory, each taken at the first question about one of its files
    // once the look has overflowed: a few, searched one by one. A list, since
    // each holds its lock in place.
    std::list<DirectoryUse> directories;
    // The processes listed and read, sorted, and how far the system had got
    // in starting processes when the look last caught up.
    std::vector<pid_t> read;
    std::optional<ProcessStarts> starts;

    void Forget() {
        active = false;
        look.reset();
        directories.clear();
        read.clear();
        starts.reset();
    }

    void See(const UsedFile& used) {
        look->See(used);
        for (DirectoryUse& use : directories) use.See(used);
    }

    void Read(ProcessList&& listed) {
        read = std::move(listed.processes);
        std::sort(read.begin(), read.end());
        starts = listed.starts;
    }
};

Remembered& Memory() {
    static Remembered memory;
    return memory;
}

// Whether a look at the directory of canonical, remembered, finds the file
// in use.
bool InUseInDirectory(Remembered& memory, const struct stat& target, const std::string& canonical) {
    const auto slash = canonical.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : canonical.substr(0, slash);
    const std::string_view name =
        std::string_view(canonical).substr(slash == std::string::npos ? 0 : slash + 1);
    for (const DirectoryUse& use : memory.directories) {
        if (use.directory() == directory) return use.Contains(target, name);
    }
    return memory.directories.emplace_back(directory).Contains(target, name);
}

// The pass that takes the remembered look, asking match on the way.
std::optional<FoundFile> TakeLook(Remembered& memory,
                                  const std::function<bool(const UsedFile&)>& match) {
    ProcessList listed = ListProcesses();
    memory.look.emplace();
    std::optional<FoundFile> found = FindUsedFile(
        listed.processes, match, [&memory](const UsedFile& used) { memory.See(used); });
    memory.Read(std::move(listed));
    return found;
}

// Adds to the look what the processes started since it last caught up use.
void CatchUp(Remembered& memory) {
    const auto see = [&memory](const UsedFile& used) { memory.See(used); };
    const auto never = [](const UsedFile&) { return false; };
    const std::optional<ProcessStarts> now = ReadProcessStarts();
    if (now && memory.starts) {
        if (const std::optional<std::vector<pid_t>> ids = IdsGivenOut(*memory.starts, *now)) {
            FindUsedFile(*ids, never, see);
            memory.starts = now;
            return;
        }
    }
    ProcessList listed = ListProcesses();
    std::vector<pid_t> fresh;
    for (const pid_t process : listed.processes) {
        if (!std::binary_search(memory.read.begin(), memory.read.end(), process)) {
            fresh.push_back(process);
        }
    }
    FindUsedFile(fresh, never, see);
    memory.Read(std::move(listed));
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
    if (memory.look) {
        CatchUp(memory);
    } else {
        TakeLook(memory, [](const UsedFile&) { return false; });
    }
    if (!memory.look->overflowed()) return memory.look->Contains(target, canonical);
    return InUseInDirectory(memory, target, canonical);
}

std::optional<FoundFile> FindUsedFileTakingLook(const std::function<bool(const UsedFile&)>& match) {
    Remembered& memory = Memory();
    if (!memory.active || memory.look) return FindUsedFile(match);
    return TakeLook(memory, match);
}

}  // namespace platform

// A look already remembered is kept.
extern "C" APIRET DosRememberModuleUse(void) {
    platform::Memory().active = true;
    return NO_ERROR;
}

extern "C" APIRET DosForgetModuleUse(void) {
    platform::Memory().Forget();
    return NO_ERROR;
}
