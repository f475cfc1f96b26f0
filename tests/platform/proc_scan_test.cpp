// Reading what processes map: the kernel's answer, mapping by mapping, and
// the text of /proc/<pid>/maps must name the same files; the search finds the
// first process in /proc's order; and what other users map cannot make the
// kit's scan grow.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "mapping_child.h"
#include "os2.h"
#include "proc_scan.h"
#include "scratch_dir.h"

namespace {

// A file mapped into this process until the end of the test.
class Mapped {
  public:
    explicit Mapped(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << path;
        at_ = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
        EXPECT_NE(at_, MAP_FAILED) << path;
        close(fd);
    }
    ~Mapped() { munmap(at_, 4096); }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;

  private:
    void* at_;
};

// What one process maps, read one way; nothing when it cannot be read so.
std::optional<std::vector<platform::FoundFile>> MappedFiles(pid_t process,
                                                            platform::MapsSource source) {
    std::vector<platform::FoundFile> files;
    const bool read = platform::ReadMappedFiles(
        process, source,
        [&](const platform::UsedFile& file) { files.push_back(platform::FoundFile::Of(file)); });
    if (!read) return std::nullopt;
    return files;
}

const platform::FoundFile* Find(const std::vector<platform::FoundFile>& files,
                                const std::string& path) {
    for (const platform::FoundFile& file : files) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

TEST(ProcessMaps, TheKernelsAnswerAndTheTextNameTheSameFiles) {
    ScratchDir dir;
    const std::string plain = std::filesystem::canonical(dir.Write("PLAIN.DLL", "plain")).string();
    const std::string spaced =
        std::filesystem::canonical(dir.Write("two words.dll", "spaced")).string();
    const std::string gone = std::filesystem::canonical(dir.Write("GONE.DLL", "gone")).string();
    const Mapped a(plain), b(spaced), c(gone);
    std::filesystem::remove(gone);

    const auto text = MappedFiles(getpid(), platform::MapsSource::Text);
    ASSERT_TRUE(text);
    for (const auto& [path, deleted] : {std::pair{plain, false}, {spaced, false}, {gone, true}}) {
        const platform::FoundFile* file = Find(*text, path);
        ASSERT_NE(file, nullptr) << path;
        EXPECT_EQ(file->deleted, deleted) << path;
        EXPECT_EQ(file->process, getpid());
        EXPECT_NE(file->inode, 0u);
    }

    const auto query = MappedFiles(getpid(), platform::MapsSource::Query);
    if (!query) GTEST_SKIP() << "this kernel does not answer questions about mappings";
    EXPECT_EQ(*query, *text);
}

TEST(ProcessMaps, AProcessThatIsGoneHasNothingToRead) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    for (const auto source : {platform::MapsSource::Text, platform::MapsSource::Query}) {
        EXPECT_FALSE(MappedFiles(child, source));
    }
}

// How far the system has got in starting processes grows with every
// process, and tells the new ones; the listing names every process started
// before the starts it gives.
TEST(ProcessList, TheStartsGrowWithEachProcessAndTheListHasThemAll) {
    const std::optional<platform::ProcessStarts> before = platform::ReadProcessStarts();
    ASSERT_TRUE(before.has_value());
    // Once fork returns here the child is in /proc.
    const pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    const platform::ProcessList listed = platform::ListProcesses();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(listed.starts.has_value());
    EXPECT_GT(listed.starts->count, before->count);
    EXPECT_NE(listed.starts->lastId, before->lastId);
    for (const pid_t process : {getpid(), child}) {
        EXPECT_NE(std::find(listed.processes.begin(), listed.processes.end(), process),
                  listed.processes.end())
            << process;
    }
    // Where the ids tell the new processes (other processes may have started
    // too many meanwhile, or in other namespaces), the child is among them.
    const std::optional<std::vector<pid_t>> ids = platform::IdsGivenOut(*before, *listed.starts);
    if (ids) {
        EXPECT_NE(std::find(ids->begin(), ids->end(), child), ids->end());
    }
}

struct IdsCase {
    const char* what;
    platform::ProcessStarts then;
    platform::ProcessStarts now;
    std::optional<std::vector<pid_t>> ids;
};

const IdsCase kIdsCases[] = {
    {"nothing started", {500, 1000}, {500, 1000}, std::vector<pid_t>{}},
    {"one process each id", {500, 1000}, {503, 1003}, std::vector<pid_t>{1001, 1002, 1003}},
    {"ids in use passed over",
     {500, 1000},
     {502, 1004},
     std::vector<pid_t>{1001, 1002, 1003, 1004}},
    {"started elsewhere, no id here", {500, 1000}, {501, 1000}, std::nullopt},
    {"more started than ids passed: gone round", {500, 1000}, {505, 1003}, std::nullopt},
    {"the ids went round to the lowest", {500, 32000}, {502, 301}, std::nullopt},
    {"the count went back", {500, 1000}, {499, 1001}, std::nullopt},
    {"more ids than asking for each is worth",
     {500, 1000},
     {501, 1001 + static_cast<pid_t>(platform::kMostIdsGivenOut)},
     std::nullopt},
};

TEST(ProcessList, TheIdsGivenOutAreTheNewProcessesOnlyWhenTheyCannotHaveGoneRound) {
    for (const IdsCase& c : kIdsCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::IdsGivenOut(c.then, c.now), c.ids);
    }
    // The most ids still asked for one by one.
    const platform::ProcessStarts then{500, 1000};
    const pid_t most = static_cast<pid_t>(platform::kMostIdsGivenOut);
    const std::optional<std::vector<pid_t>> ids =
        platform::IdsGivenOut(then, {500 + 1, 1000 + most});
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->size(), platform::kMostIdsGivenOut);
    EXPECT_EQ(ids->front(), 1001);
    EXPECT_EQ(ids->back(), 1000 + most);
}

// Children that only wait, started all at once and ended together.
class IdleChildren {
  public:
    explicit IdleChildren(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                for (;;) pause();
            }
            if (child > 0) children_.push_back(child);
        }
    }
    ~IdleChildren() {
        for (const pid_t child : children_) kill(child, SIGKILL);
        for (const pid_t child : children_) waitpid(child, nullptr, 0);
    }

    // Ends the one started first.
    void EndOne() {
        if (children_.empty()) return;
        kill(children_.front(), SIGKILL);
        waitpid(children_.front(), nullptr, 0);
        children_.erase(children_.begin());
    }
    IdleChildren(const IdleChildren&) = delete;
    IdleChildren& operator=(const IdleChildren&) = delete;

  private:
    std::vector<pid_t> children_;
};

// Every process's place in /proc's order.
std::map<pid_t, int> ProcOrder() {
    std::map<pid_t, int> order;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    int at = 0;
    while (const dirent* entry = proc ? readdir(proc.get()) : nullptr) {
        const int pid = std::atoi(entry->d_name);
        if (pid > 0) order[pid] = at++;
    }
    return order;
}

// With few processes one thread reads them; with many, two share them, each
// keeping the first match among its own. Either way the answer is the match
// in the process that comes first in /proc's order, and a search given see
// still sees every holder's file, whichever matched. Between rounds a process
// before the holders ends, which moves the first holder from one reader to
// the other, and then the first holder itself. With two readers, the first
// holder's match waits until the other reader has matched a later holder (or
// a second has passed), so that both readers hold an answer and the earlier
// must be chosen, not the one found first.
TEST(ProcessScan, TheFirstMatchInProcsOrderWinsWithOneReaderOrTwo) {
    for (const int idle : {1, 300}) {
        SCOPED_TRACE(std::to_string(idle) + " idle processes more");
        IdleChildren crowd(idle);
        ScratchDir dir;
        const std::string name = "/ZQ" + std::to_string(getpid()) + "FIRST.DLL";
        std::list<MappingChild> holders;
        std::map<pid_t, std::string> held;
        for (int k = 0; k < 4; ++k) {
            std::filesystem::create_directory(dir / std::to_string(k));
            const std::string file =
                std::filesystem::canonical(dir.Write(std::to_string(k) + name, "x")).string();
            held[holders.emplace_back(file).pid()] = file;
        }
        const char* const rounds[] = {"as started", "one process before ended", "the first ended"};
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(rounds[round]);
            const std::map<pid_t, int> order = ProcOrder();
            const auto first = std::min_element(holders.begin(), holders.end(),
                                                [&](const MappingChild& a, const MappingChild& b) {
                                                    return order.at(a.pid()) < order.at(b.pid());
                                                });
            for (const bool seeing : {false, true}) {
                SCOPED_TRACE(seeing ? "seeing every file" : "stopping at the answer");
                std::atomic<bool> laterMatched{false};
                const auto holds = [&](const platform::UsedFile& file) {
                    if (!file.path.ends_with(name)) return false;
                    if (file.process != first->pid()) {
                        laterMatched = true;
                    } else {
                        for (int waited = 0; idle > 1 && !laterMatched && waited < 1000; ++waited) {
                            usleep(1000);
                        }
                    }
                    return true;
                };
                std::atomic<int> seen{0};
                const auto see = [&](const platform::UsedFile& file) {
                    if (file.path.ends_with(name)) ++seen;
                };
                const std::optional<platform::FoundFile> found =
                    seeing ? platform::FindUsedFile(holds, see) : platform::FindUsedFile(holds);
                ASSERT_TRUE(found);
                EXPECT_EQ(found->process, first->pid());
                EXPECT_EQ(found->path, held[first->pid()]);
                if (seeing) {
                    EXPECT_EQ(seen, static_cast<int>(holders.size()));
                }
            }
            if (round == 0) crowd.EndOne();
            if (round == 1) holders.erase(first);
        }
    }
}

constexpr uid_t kNobody = 65534;

// How much a scan may grow the kit's address space, and what the hostile
// processes map: each of kCrowd children makes kMappings mappings, in turn,
// of one file under some names (hard links) whose paths are kPathLength
// characters long.
constexpr rlim_t kHeadroom = 32u << 20;
constexpr int kCrowd = 4;
constexpr int kMappings = 5000;
constexpr std::size_t kPathLength = 3900;

// This process's address space, from /proc/self/status; 0 when unknown.
rlim_t AddressSpace() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) << 10;
    }
    return 0;
}

struct Check {
    const char* what;
    std::function<bool()> passes;
};

// How a child that ran checks can end other than by a failed check's number.
constexpr int kNoLimit = 255;
constexpr int kOutOfMemory = 254;
constexpr int kThrew = 253;

// Runs the checks in order in a child whose address space may grow by
// kHeadroom; what failed first, "" when all passed.
std::string FirstFailureWithinHeadroom(const std::vector<Check>& checks) {
    const pid_t child = fork();
    if (child == 0) {
        const rlim_t limit = AddressSpace() + kHeadroom;
        const rlimit space{limit, limit};
        if (limit == kHeadroom || setrlimit(RLIMIT_AS, &space) != 0) _exit(kNoLimit);
        // Nothing may leave the child but its exit: the test's own code after
        // this point belongs to the parent.
        for (std::size_t i = 0; i < checks.size(); ++i) {
            try {
                if (!checks[i].passes()) _exit(static_cast<int>(i) + 1);
            } catch (const std::bad_alloc&) {
                _exit(kOutOfMemory);
            } catch (...) {
                _exit(kThrew);
            }
        }
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return "no child";
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    const int code = WEXITSTATUS(status);
    if (code == 0) return "";
    if (code == kNoLimit) return "no limit could be set";
    if (code == kOutOfMemory) return "out of memory";
    if (code == kThrew) return "an exception";
    return checks[static_cast<std::size_t>(code) - 1].what;
}

struct Crowd {
    const char* what;
    int names;
};

// Two names mapped in turn keep no two mappings in a row alike; four
// thousand names add up to more than a remembered look may keep.
const Crowd kCrowds[] = {
    {"two long paths mapped in turn thousands of times", 2},
    {"thousands of long paths, more than a remembered look keeps", 4096},
};

// The hostile user's processes map far more path text than the headroom;
// the kit still finds its module, tells modules in use from free files
// with and without a remembered look, and reads a crowd child's maps text
// through, all within the headroom.
TEST(ProcessScan, KeepsBoundedMemoryWhateverOtherUsersMap) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start another user's processes";
    for (const Crowd& setup : kCrowds) {
        SCOPED_TRACE(setup.what);
        ScratchDir dir;
        const std::vector<std::string> paths =
            LongPaths(dir.path().string(), kPathLength, setup.names);
        ASSERT_EQ(paths.size(), static_cast<std::size_t>(setup.names));
        const MappingCrowd crowd(paths, kCrowd, kMappings, kNobody);
        ASSERT_TRUE(crowd.ready());
        // What a scan that kept every path would need: far beyond the headroom.
        ASSERT_GT(kCrowd * kMappings * paths.front().size(), 2 * kHeadroom);

        const std::string name = "ZQ" + std::to_string(getpid()) + "BOUND";
        const std::string module = dir.Write(name + ".DLL", "module");
        const std::string free = dir.Write("FREE.DLL", "free");
        const std::string source = dir.Write("new", "new module");
        const MappingChild product(module);
        const std::string installed = std::filesystem::canonical(module).string();
        const auto finds = [](const std::string& wanted) {
            HMODULE handle = 0;
            char found[4096] = "";
            return DosQueryModuleHandle(wanted.c_str(), &handle) == NO_ERROR &&
                           DosQueryModuleName(handle, sizeof found, found) == NO_ERROR
                       ? std::string(found)
                       : std::string();
        };
        const auto copy = [&](const std::string& target) {
            return DosCopy(source.c_str(), target.c_str(), DCPY_EXISTING);
        };
        const auto crowdMapped = [&](platform::MapsSource how) {
            int mapped = 0;
            const std::string directory = paths.front().substr(0, paths.front().rfind('/') + 1);
            const bool read = platform::ReadMappedFiles(
                crowd.children().front(), how, [&](const platform::UsedFile& file) {
                    mapped += file.path.starts_with(directory);
                });
            return read ? mapped : -1;
        };
        const std::vector<Check> checks = {
            {"the module is found", [&] { return finds(name) == installed; }},
            {"a name no process maps is not found", [&] { return finds(name + "X").empty(); }},
            {"the module in use is refused",
             [&] { return copy(module) == ERROR_SHARING_VIOLATION; }},
            {"a free file is copied", [&] { return copy(free) == NO_ERROR; }},
            {"a remembered look finds the module",
             [&] { return DosRememberModuleUse() == NO_ERROR && finds(name) == installed; }},
            {"a remembered look refuses the module in use",
             [&] { return copy(module) == ERROR_SHARING_VIOLATION; }},
            {"a remembered look refuses a file the crowd maps",
             [&] { return copy(paths.back()) == ERROR_SHARING_VIOLATION; }},
            {"a remembered look copies a free file", [&] { return copy(free) == NO_ERROR; }},
            {"the maps text of a crowd child is read through",
             [&] { return crowdMapped(platform::MapsSource::Text) == kMappings; }},
            {"the kernel's answer for a crowd child is read through",
             [&] {
                 const int mapped = crowdMapped(platform::MapsSource::Query);
                 return mapped == -1 || mapped == kMappings;
             }},
        };
        EXPECT_EQ(FirstFailureWithinHeadroom(checks), "");
    }
#endif
}

}  // namespace
