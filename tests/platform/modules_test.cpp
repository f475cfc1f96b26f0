// Module discovery through running processes, its trust rule, and modules in use.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <vector>

#include "mapping_child.h"
#include "os2.h"
#include "scratch_dir.h"

extern char** environ;

namespace {

// A module name no other test or process uses, so that parallel tests cannot
// answer for one another.
std::string UniqueName(const char* kind) {
    return "ZQ" + std::to_string(getpid()) + kind;
}

std::string NameOf(HMODULE module) {
    char name[260];
    EXPECT_EQ(DosQueryModuleName(module, sizeof name, name), NO_ERROR);
    return name;
}

TEST(ModuleDiscovery, FindsAFileThatAChildMapsByNameWithoutExtensionOrCase) {
    ScratchDir dir;
    const std::string name = UniqueName("MOD");
    const std::string file = dir.Write(name + ".DLL", "module bytes");
    HMODULE module = 0;
    ASSERT_EQ(DosQueryModuleHandle(name.c_str(), &module), ERROR_MOD_NOT_FOUND);

    MappingChild child(file);
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(DosQueryModuleHandle(lower.c_str(), &module), NO_ERROR);
    EXPECT_EQ(NameOf(module), std::filesystem::canonical(file).string());

    child.Stop();
    EXPECT_EQ(DosQueryModuleHandle(name.c_str(), &module), ERROR_MOD_NOT_FOUND);
}

TEST(ModuleDiscovery, SkipsAMappedFileThatWasDeleted) {
    ScratchDir dir;
    const std::string name = UniqueName("DEL");
    const std::string file = dir.Write(name + ".DLL", "module bytes");
    MappingChild child(file);
    std::filesystem::remove(file);
    HMODULE module = 0;
    EXPECT_EQ(DosQueryModuleHandle(name.c_str(), &module), ERROR_MOD_NOT_FOUND);
}

TEST(ModuleDiscovery, FindsARunningExecutable) {
    ScratchDir dir;
    const std::string name = UniqueName("EXE");
    std::string program = dir / (name + ".EXE");
    std::filesystem::copy_file("/bin/sleep", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    char* argv[] = {program.data(), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    HMODULE module = 0;
    APIRET rc = ERROR_MOD_NOT_FOUND;
    // The child runs its own image only once exec has happened; until then
    // /proc shows the parent's.
    for (int tries = 0; tries < 200 && rc != NO_ERROR; ++tries) {
        rc = DosQueryModuleHandle(name.c_str(), &module);
        if (rc != NO_ERROR) usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_EQ(rc, NO_ERROR);
    EXPECT_EQ(NameOf(module), std::filesystem::canonical(program).string());
}

constexpr uid_t kNobody = 65534;

// A copy of sleep that user runs from its path. The constructor returns once
// the exec has happened (the close-on-exec pipe closed without a word from the
// child), so /proc already shows the program as the child's own.
class RunningProgram {
  public:
    RunningProgram(const std::string& program, uid_t user) {
        int exec[2];
        if (pipe2(exec, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(exec[0]);
            if (setgroups(0, nullptr) == 0 && setresgid(user, user, user) == 0 &&
                setresuid(user, user, user) == 0) {
                execl(program.c_str(), program.c_str(), "600", nullptr);
            }
            const char failed = 1;
            [[maybe_unused]] const ssize_t told = write(exec[1], &failed, 1);
            _exit(127);
        }
        close(exec[1]);
        char failed = 0;
        started_ = pid_ > 0 && read(exec[0], &failed, 1) == 0;
        close(exec[0]);
    }
    ~RunningProgram() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return started_; }

  private:
    pid_t pid_ = -1;
    bool started_ = false;
};

// How the process uses the module file, and what then becomes of the path
// while the process keeps using the file it opened.
enum class Use { Maps, Runs };
enum class Then { Stays, RenamedOverByRoot, RenamedOverByNobody };

struct Case {
    const char* what;
    Use use;
    uid_t process;  // the real user of the process
    uid_t fileOwner;
    uid_t directoryOwner;
    mode_t directoryMode;
    Then then;
    bool found;
};

// The first two rows are trusted installations: a root process uses a root
// file in a root directory that only root may write. Every other row changes
// one thing of that, but for nobody's whole installation of their own. (A
// deleted file with nothing at its path: SkipsAMappedFileThatWasDeleted.)
const Case kCases[] = {
    {"root maps the module", Use::Maps, 0, 0, 0, 0755, Then::Stays, true},
    {"root runs the module", Use::Runs, 0, 0, 0, 0755, Then::Stays, true},
    {"nobody runs the module", Use::Runs, kNobody, 0, 0, 0755, Then::Stays, false},
    {"nobody runs their own module from their own directory", Use::Runs, kNobody, kNobody, kNobody,
     0755, Then::Stays, false},
    {"the module file is nobody's", Use::Maps, 0, kNobody, 0, 0755, Then::Stays, false},
    {"the directory is nobody's", Use::Maps, 0, 0, kNobody, 0755, Then::Stays, false},
    {"the group may write the directory", Use::Maps, 0, 0, 0, 0775, Then::Stays, false},
    {"others may write the directory", Use::Maps, 0, 0, 0, 0757, Then::Stays, false},
    {"everyone may write the directory", Use::Maps, 0, 0, 0, 0777, Then::Stays, false},
    {"everyone may add to the sticky directory", Use::Maps, 0, 0, 0, 01777, Then::Stays, false},
    {"the mapped module was renamed over by root's new file", Use::Maps, 0, 0, 0, 0755,
     Then::RenamedOverByRoot, true},
    {"the running module was renamed over by root's new file", Use::Runs, 0, 0, 0, 0755,
     Then::RenamedOverByRoot, true},
    {"the mapped module was renamed over by nobody's new file", Use::Maps, 0, 0, 0, 0755,
     Then::RenamedOverByNobody, false},
};

void Own(const std::string& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;  // after chown, which may clear bits
}

TEST(ModuleDiscovery, BelievesOnlyProcessesFilesAndDirectoriesOfRootOrTheKitsUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
    int row = 0;
    for (const Case& setup : kCases) {
        SCOPED_TRACE(setup.what);
        ScratchDir scratch;
        std::filesystem::permissions(scratch.path(), std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        const std::string directory = scratch / "product";
        ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
        const std::string name = UniqueName("TRUST") + std::to_string(row++);
        const std::string module = directory + "/" + name + ".DLL";
        std::filesystem::copy_file("/bin/sleep", module);
        ASSERT_NO_FATAL_FAILURE(Own(module, setup.fileOwner, 0755));
        ASSERT_NO_FATAL_FAILURE(Own(directory, setup.directoryOwner, setup.directoryMode));

        std::optional<MappingChild> mapping;
        std::optional<RunningProgram> running;
        if (setup.use == Use::Maps) {
            ASSERT_EQ(setup.process, 0u) << "a mapping child keeps the test's user";
            mapping.emplace(module);
        } else {
            running.emplace(module, setup.process);
            ASSERT_TRUE(running->started());
        }
        if (setup.then != Then::Stays) {
            const std::string replacement = directory + "/new";
            std::ofstream(replacement) << "new module";
            const uid_t owner = setup.then == Then::RenamedOverByRoot ? 0 : kNobody;
            ASSERT_NO_FATAL_FAILURE(Own(replacement, owner, 0644));
            ASSERT_EQ(rename(replacement.c_str(), module.c_str()), 0);
        }

        HMODULE handle = 0;
        const APIRET rc = DosQueryModuleHandle(name.c_str(), &handle);
        EXPECT_EQ(rc, setup.found ? NO_ERROR : ERROR_MOD_NOT_FOUND);
        if (setup.found && rc == NO_ERROR) {
            EXPECT_EQ(NameOf(handle), std::filesystem::canonical(module).string());
        }
    }
}

// A deleted mapping still names its path for discovery, but the process holds
// the old file: the new one at that path is free to be overwritten.
TEST(ModuleInUse, AModuleRenamedOverLeavesItsPathFree) {
    ScratchDir dir;
    const std::string source = dir.Write("source", "newest module");
    const std::string module = dir.Write("MODULE.DLL", "old module");
    MappingChild child(module);
    ASSERT_EQ(DosCopy(source.c_str(), module.c_str(), DCPY_EXISTING), ERROR_SHARING_VIOLATION);

    ASSERT_EQ(rename(dir.Write("new", "new module").c_str(), module.c_str()), 0);
    EXPECT_EQ(DosCopy(source.c_str(), module.c_str(), DCPY_EXISTING), NO_ERROR);
    EXPECT_EQ(ReadAll(module), "newest module");
    EXPECT_TRUE(child.StillSeesOriginal());
}

// How a process uses the file that a copy would overwrite.
enum class User {
    None,
    Maps,
    MapsALinkElsewhere,
    MapsThenRenamedOver,
    Runs,
    NobodyMaps,
    StartsAfterTheLook,
};

struct InUseCase {
    const char* what;
    User user;
    bool inUse;
};

const InUseCase kInUseCases[] = {
    {"no process uses the file", User::None, false},
    {"a process maps the file", User::Maps, true},
    {"a process maps a hard link to it in another directory", User::MapsALinkElsewhere, true},
    {"a process mapped the file, then it was renamed over", User::MapsThenRenamedOver, false},
    {"a process runs the file", User::Runs, true},
    {"a process of user nobody maps the file", User::NobodyMaps, true},
    // Started once the copies before it have taken the look.
    {"a process started after the look maps the file", User::StartsAfterTheLook, true},
};

// How the copies learn what is in use: each looks afresh; one look is
// remembered; or the remembered look saw more than it may keep (another
// process maps 4,096 paths of some 3,900 characters, twice what a look
// keeps) and a look at the copied file's directory answers instead.
enum class Look { Afresh, Remembered, RememberedPastItsBudget };

TEST(ModuleInUse, FilesInUseAreTheSameAfreshRememberedAndPastTheLooksBudget) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start another user's process";
    for (const Look look : {Look::Afresh, Look::Remembered, Look::RememberedPastItsBudget}) {
        SCOPED_TRACE(look == Look::Afresh       ? "afresh"
                     : look == Look::Remembered ? "remembered"
                                                : "remembered past its budget");
        ScratchDir dir;
        const std::string product = dir / "product";
        const std::string other = dir / "other";
        ASSERT_TRUE(std::filesystem::create_directory(product));
        ASSERT_TRUE(std::filesystem::create_directory(other));
        const std::string source = dir.Write("new", "new module");
        std::list<MappingChild> mappers;
        std::list<RunningProgram> programs;
        std::list<MappingCrowd> crowds;
        std::vector<std::string> files;
        for (const InUseCase& use : kInUseCases) {
            const std::string file = product + "/F" + std::to_string(files.size()) + ".DLL";
            files.push_back(file);
            if (use.user == User::Runs) {
                std::filesystem::copy_file("/bin/sleep", file);
                std::filesystem::permissions(file, std::filesystem::perms::owner_all);
            } else {
                std::ofstream(file) << "old module";
            }
            switch (use.user) {
                case User::None:
                    break;
                case User::Maps:
                    mappers.emplace_back(file);
                    break;
                case User::MapsALinkElsewhere: {
                    const std::string link = other + "/link";
                    ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
                    mappers.emplace_back(link);
                    break;
                }
                case User::MapsThenRenamedOver:
                    mappers.emplace_back(file);
                    ASSERT_EQ(rename(dir.Write("next", "next module").c_str(), file.c_str()), 0);
                    break;
                case User::Runs:
                    ASSERT_TRUE(programs.emplace_back(file, 0).started());
                    break;
                case User::NobodyMaps:
                    ASSERT_TRUE(crowds.emplace_back(std::vector{file}, 1, 1, kNobody).ready());
                    break;
                case User::StartsAfterTheLook:
                    break;
            }
        }
        if (look == Look::RememberedPastItsBudget) {
            const std::vector<std::string> paths = LongPaths(dir / "crowd", 3900, 4096);
            ASSERT_EQ(paths.size(), 4096u);
            ASSERT_TRUE(crowds.emplace_back(paths, 1, 4096, 0).ready());
        }
        if (look != Look::Afresh) DosRememberModuleUse();
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(kInUseCases[i].what);
            if (kInUseCases[i].user == User::StartsAfterTheLook) mappers.emplace_back(files[i]);
            EXPECT_EQ(DosCopy(source.c_str(), files[i].c_str(), DCPY_EXISTING),
                      kInUseCases[i].inUse ? ERROR_SHARING_VIOLATION : NO_ERROR);
        }
        DosForgetModuleUse();
    }
}

TEST(ModuleName, APathThatDoesNotFitIsNeverCut) {
    ScratchDir dir;
    const std::string file = dir.Write("RES.DLL", "x");
    HMODULE module = 0;
    ASSERT_EQ(DosLoadModule(nullptr, 0, file.c_str(), &module), NO_ERROR);
    char name[8] = "garbage";
    EXPECT_EQ(DosQueryModuleName(module, sizeof name, name), ERROR_BAD_LENGTH);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(DosQueryModuleName(9999, sizeof name, name), ERROR_INVALID_HANDLE);
}

TEST(ModuleName, TheProcessBlockNamesTheRunningExecutable) {
    PIB* process = nullptr;
    TIB* thread = nullptr;
    ASSERT_EQ(DosGetInfoBlocks(&thread, &process), NO_ERROR);
    EXPECT_EQ(NameOf(process->pib_hmte), std::filesystem::read_symlink("/proc/self/exe"));
}

TEST(ModuleLoad, AMissingFileIsNotFound) {
    ScratchDir dir;
    HMODULE module = 0;
    char failed[260] = "";
    EXPECT_EQ(DosLoadModule(failed, sizeof failed, (dir / "NONE.DLL").c_str(), &module),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(std::string(failed), dir / "NONE.DLL");
}

}  // namespace
