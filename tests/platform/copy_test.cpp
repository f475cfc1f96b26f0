// Copying files and replacing modules: modes, times, refusals, modules in use, deletion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "mapping_child.h"
#include "os2.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(Copy, ReplacesAnExistingFileKeepingItsModeAndTakingTheSourceTime) {
    ScratchDir dir;
    const std::string src = dir.Write("new.dll", "new content");
    const std::string dst = dir.Write("old.dll", "old content that is longer");
    chmod(dst.c_str(), 0750);
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(src, stamp);

    ASSERT_EQ(DosCopy(src.c_str(), dst.c_str(), DCPY_EXISTING), NO_ERROR);
    EXPECT_EQ(ReadAll(dst), "new content");
    EXPECT_EQ(ModeOf(dst), 0750u);
    EXPECT_EQ(fs::last_write_time(dst), stamp);
    // Nothing but the two files: the temporary file is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(Copy, ANewFileTakesTheSourceMode) {
    ScratchDir dir;
    const std::string src = dir.Write("tool", "#!/bin/sh\n");
    chmod(src.c_str(), 0751);
    ASSERT_EQ(DosCopy(src.c_str(), (dir / "copy").c_str(), DCPY_EXISTING), NO_ERROR);
    EXPECT_EQ(ModeOf(dir / "copy"), 0751u);
}

struct SpecialBits {
    const char* what;
    mode_t source;
    mode_t target;  // 0: no target yet
};

// Whichever file the bits come from, a copy or replacement carries only the
// permission bits: a root copy of a 4755 file must not be a root program.
const SpecialBits kSpecialBits[] = {
    {"set-user-ID source", 04755, 0},
    {"set-group-ID source", 02755, 0},
    {"sticky source", 01755, 0},
    {"set-user-ID target", 0644, 04755},
};

TEST(Copy, NeitherCopyNorReplacementCarriesSpecialBits) {
    using Operation = APIRET (*)(const std::string&, const std::string&);
    const Operation operations[] = {
        [](const std::string& s, const std::string& d) {
            return DosCopy(s.c_str(), d.c_str(), DCPY_EXISTING);
        },
        [](const std::string& s, const std::string& d) {
            return DosReplaceModule(d.c_str(), s.c_str(), nullptr);
        },
    };
    for (const SpecialBits& bits : kSpecialBits) {
        for (const Operation operation : operations) {
            SCOPED_TRACE(bits.what);
            ScratchDir dir;
            const std::string src = dir.Write("src", "program");
            ASSERT_EQ(chmod(src.c_str(), bits.source), 0);
            const std::string dst = dir / "dst";
            if (bits.target != 0) {
                dir.Write("dst", "older program");
                ASSERT_EQ(chmod(dst.c_str(), bits.target), 0);
            }
            ASSERT_EQ(operation(src, dst), NO_ERROR);
            EXPECT_EQ(ReadAll(dst), "program");
            EXPECT_EQ(ModeOf(dst), 0755u);
        }
    }
}

struct Refusal {
    const char* what;
    std::string (*target)(const ScratchDir&);
    bool sourceExists;
    APIRET expected;
};

// Each case needs a write to fail without relying on permission bits, since
// the tests run as root.
const Refusal kRefusals[] = {
    {"missing source", [](const ScratchDir& d) { return d / "dst"; }, false, ERROR_FILE_NOT_FOUND},
    {"read-only target",
     [](const ScratchDir& d) {
         const std::string t = d.Write("dst", "kept");
         chmod(t.c_str(), 0444);
         return t;
     },
     true, ERROR_ACCESS_DENIED},
    {"parent is a regular file", [](const ScratchDir& d) { return d.Write("file", "x") + "/dst"; },
     true, ERROR_PATH_NOT_FOUND},
    {"target is a directory",
     [](const ScratchDir& d) {
         fs::create_directory(d / "dst");
         return d / "dst";
     },
     true, ERROR_ACCESS_DENIED},
    {"missing directory", [](const ScratchDir& d) { return d / "none/dst"; }, true,
     ERROR_PATH_NOT_FOUND},
};

TEST(Copy, RefusalsLeaveTheTargetAsItWas) {
    for (const Refusal& refusal : kRefusals) {
        SCOPED_TRACE(refusal.what);
        ScratchDir dir;
        const std::string src = refusal.sourceExists ? dir.Write("src", "new") : dir / "src";
        const std::string dst = refusal.target(dir);
        const bool existed = fs::exists(dst);
        const bool file = existed && fs::is_regular_file(dst);
        const std::string before = file ? ReadAll(dst) : "";
        EXPECT_EQ(DosCopy(src.c_str(), dst.c_str(), DCPY_EXISTING), refusal.expected);
        EXPECT_EQ(fs::exists(dst), existed);
        EXPECT_EQ(file ? ReadAll(dst) : "", before);
    }
}

TEST(Copy, WithoutTheExistingOptionAnExistingTargetIsRefused) {
    ScratchDir dir;
    const std::string src = dir.Write("src", "new");
    const std::string dst = dir.Write("dst", "old");
    EXPECT_EQ(DosCopy(src.c_str(), dst.c_str(), 0), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadAll(dst), "old");
}

TEST(Copy, AModuleInUseIsASharingViolation) {
    ScratchDir dir;
    const std::string src = dir.Write("new.dll", "new module");
    const std::string dst = dir.Write("MODULE.DLL", "old module");
    MappingChild child(dst);
    EXPECT_EQ(DosCopy(src.c_str(), dst.c_str(), DCPY_EXISTING), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadAll(dst), "old module");
    EXPECT_TRUE(child.StillSeesOriginal());
}

// What a process uses is judged the same whether each copy looks afresh or
// the look is remembered: the file it maps is refused, a file renamed over
// the path it maps is not, and neither is a file nobody maps.
TEST(Copy, ModulesInUseAreFoundWithAndWithoutARememberedLook) {
    for (const bool remembered : {false, true}) {
        SCOPED_TRACE(remembered ? "remembered" : "afresh");
        ScratchDir dir;
        const std::string src = dir.Write("new.dll", "new module");
        const std::string used = dir.Write("USED.DLL", "old module");
        const std::string renamed = dir.Write("RENAMED.DLL", "old module");
        const std::string free = dir.Write("FREE.DLL", "old module");
        MappingChild user(used);
        MappingChild renamedUser(renamed);
        ASSERT_EQ(rename(dir.Write("next", "next module").c_str(), renamed.c_str()), 0);
        if (remembered) DosRememberModuleUse();

        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(DosCopy(src.c_str(), used.c_str(), DCPY_EXISTING), ERROR_SHARING_VIOLATION);
        }
        EXPECT_EQ(DosCopy(src.c_str(), renamed.c_str(), DCPY_EXISTING), NO_ERROR);
        EXPECT_EQ(DosCopy(src.c_str(), free.c_str(), DCPY_EXISTING), NO_ERROR);
        DosForgetModuleUse();
        EXPECT_EQ(ReadAll(used), "old module");
        EXPECT_EQ(ReadAll(free), "new module");
        EXPECT_TRUE(user.StillSeesOriginal());
        EXPECT_TRUE(renamedUser.StillSeesOriginal());
    }
}

// A file this process maps, read-only, for as long as it is in scope.
class OwnMapping {
  public:
    explicit OwnMapping(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0) {
            size_ = static_cast<std::size_t>(st.st_size);
            void* map = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) data_ = static_cast<const char*>(map);
        }
        if (fd >= 0) close(fd);
    }
    ~OwnMapping() {
        if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
    }
    OwnMapping(const OwnMapping&) = delete;
    OwnMapping& operator=(const OwnMapping&) = delete;

    // What the mapping shows now; "" when the file could not be mapped.
    std::string bytes() const { return data_ != nullptr ? std::string(data_, size_) : ""; }

  private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// The remembered look is taken by the first copy that needs it and kept
// until it is forgotten: a process it read (this one) that maps a file later
// is seen only then. A process started after the look is read before the
// next copy, so what it maps is in use at once. (MappingChild returns once
// its child has mapped the file: no race is left to win.)
TEST(Copy, ARememberedLookIsKeptUntilItIsForgottenAndCatchesUpWithNewProcesses) {
    ScratchDir dir;
    const std::string src = dir.Write("new.dll", "new module");
    const std::string first = dir.Write("FIRST.DLL", "old module");
    const std::string started = dir.Write("STARTED.DLL", "old module");
    const std::string later = dir.Write("LATER.DLL", "old module");
    const std::string again = dir.Write("AGAIN.DLL", "old module");
    const std::string second = dir.Write("SECOND.DLL", "old module");
    DosRememberModuleUse();
    ASSERT_EQ(DosCopy(src.c_str(), first.c_str(), DCPY_EXISTING), NO_ERROR);

    MappingChild newcomer(started);
    EXPECT_EQ(DosCopy(src.c_str(), started.c_str(), DCPY_EXISTING), ERROR_SHARING_VIOLATION);
    const OwnMapping own(later);
    const OwnMapping ownAgain(again);
    ASSERT_EQ(own.bytes(), "old module");
    EXPECT_EQ(DosCopy(src.c_str(), later.c_str(), DCPY_EXISTING), NO_ERROR);
    // The look caught up once already; it does again.
    MappingChild secondNewcomer(second);
    EXPECT_EQ(DosCopy(src.c_str(), second.c_str(), DCPY_EXISTING), ERROR_SHARING_VIOLATION);
    DosForgetModuleUse();
    EXPECT_EQ(DosCopy(src.c_str(), again.c_str(), DCPY_EXISTING), ERROR_SHARING_VIOLATION);
    // The copy the stale look let through never wrote into the mapped file.
    EXPECT_EQ(own.bytes(), "old module");
    EXPECT_EQ(ReadAll(later), "new module");
    EXPECT_TRUE(newcomer.StillSeesOriginal());
    EXPECT_TRUE(secondNewcomer.StillSeesOriginal());
}

TEST(ReplaceModule, ReplacesAMappedModuleWhileTheUserKeepsItsOldBytes) {
    ScratchDir dir;
    const std::string replacement = dir.Write("new.dll", "the new module, a bit longer");
    const std::string module = dir.Write("MODULE.DLL", "the old module");
    chmod(module.c_str(), 0555);
    MappingChild child(module);

    ASSERT_EQ(DosReplaceModule(module.c_str(), replacement.c_str(), nullptr), NO_ERROR);
    EXPECT_EQ(ReadAll(module), "the new module, a bit longer");
    EXPECT_EQ(ModeOf(module), 0555u);
    EXPECT_TRUE(child.StillSeesOriginal());
}

TEST(ReplaceModule, AMissingNewModuleOrABackupNameIsRefused) {
    ScratchDir dir;
    const std::string module = dir.Write("MODULE.DLL", "old");
    EXPECT_EQ(DosReplaceModule(module.c_str(), (dir / "none").c_str(), nullptr),
              ERROR_FILE_NOT_FOUND);
    const std::string replacement = dir.Write("new.dll", "new");
    EXPECT_EQ(DosReplaceModule(module.c_str(), replacement.c_str(), (dir / "bak").c_str()),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ReadAll(module), "old");
}

TEST(Delete, RemovesFilesButNeverDirectories) {
    ScratchDir dir;
    const std::string file = dir.Write("f", "x");
    fs::create_directory(dir / "d");
    EXPECT_EQ(DosDelete(file.c_str()), NO_ERROR);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(DosDelete((dir / "d").c_str()), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_directory(dir / "d"));
    EXPECT_EQ(DosDelete(file.c_str()), ERROR_FILE_NOT_FOUND);
}

TEST(Directories, CreateAndDeleteOnlyWhenEmpty) {
    ScratchDir dir;
    const std::string sub = dir / "sub";
    EXPECT_EQ(DosCreateDir(sub.c_str(), nullptr), NO_ERROR);
    EXPECT_EQ(DosCreateDir(sub.c_str(), nullptr), ERROR_ACCESS_DENIED);
    dir.Write("sub/f", "x");
    EXPECT_EQ(DosDeleteDir(sub.c_str()), ERROR_ACCESS_DENIED);
    fs::remove(sub + "/f");
    EXPECT_EQ(DosDeleteDir(sub.c_str()), NO_ERROR);
    EXPECT_FALSE(fs::exists(sub));
}

}  // namespace
