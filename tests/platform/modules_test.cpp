#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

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
