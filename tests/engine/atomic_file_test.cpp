// The one way files are created under their final names: whole or not at
// all, no temporary left behind, leftovers of killed writers swept (regular
// files of ours alone), live writers left alone, a link at the target
// replaced rather than followed, and a directory reached by its descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "krx_fixture.h"

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::ToBytes;

namespace {

std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(AtomicFile, CommitPutsTheWholeContentWithTheCallersMode) {
    fixture::TempDir dir;
    const std::string target = (dir / "out.bin").string();
    fixture::WriteFile(target, ToBytes("earlier"));
    const Bytes content(300000, 0x5A);

    krx::AtomicFile file(target);
    ASSERT_TRUE(file.ok()) << std::strerror(file.error());
    EXPECT_TRUE(std::regex_match(fs::path(file.TempPath()).filename().string(),
                                 std::regex(R"(\.out\.bin\.krx-tmp-[A-Za-z0-9]{6})")));
    EXPECT_EQ(ModeOf(file.TempPath()), 0600u);
    // A live writer holds the lock on its temporary: a sweep cannot take it.
    const int other = open(file.TempPath().c_str(), O_RDONLY);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
    close(other);
    ASSERT_TRUE(file.Write(content));
    EXPECT_EQ(fixture::ReadFile(target), ToBytes("earlier"));
    ASSERT_EQ(fchmod(file.fd(), 0640), 0);
    ASSERT_TRUE(file.Commit()) << std::strerror(file.error());

    EXPECT_EQ(fixture::ReadFile(target), content);
    EXPECT_EQ(ModeOf(target), 0640u);
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.bin"});
}

// The compact form's expansion makes its file this way: the two areas of
// the body side by side, the later one written first.
TEST(AtomicFile, PiecesWrittenAtTheirOffsetsMakeTheWholeFile) {
    fixture::TempDir dir;
    const std::string target = (dir / "out.bin").string();
    krx::AtomicFile file(target);
    ASSERT_TRUE(file.WriteAt(6, ToBytes("second")));
    ASSERT_TRUE(file.WriteAt(0, ToBytes("first ")));
    ASSERT_TRUE(file.WriteAt(12, ToBytes(" and")));
    // A plain write goes on from the end of the last piece.
    ASSERT_TRUE(file.Write(ToBytes(" third")));
    ASSERT_TRUE(file.SetMode(0604));
    ASSERT_TRUE(file.Commit()) << std::strerror(file.error());

    EXPECT_EQ(fixture::ReadFile(target), ToBytes("first second and third"));
    EXPECT_EQ(ModeOf(target), 0604u);
}

TEST(AtomicFile, CreationModeFollowsTheUmask) {
    const mode_t saved = umask(027);
    EXPECT_EQ(krx::CreationMode(), 0640u);
    umask(saved);
    EXPECT_EQ(krx::CreationMode(), 0666u & ~saved);
}

struct Failure {
    const char* what;
    std::function<std::string(const fixture::TempDir&)> target;  // prepares and names it
    int error;
};

// Each needs a step to fail without relying on permission bits (the tests
// run as root).
const Failure kFailures[] = {
    {"missing directory", [](const fixture::TempDir& d) { return (d / "none/out").string(); },
     ENOENT},
    {"parent is a regular file",
     [](const fixture::TempDir& d) {
         fixture::WriteFile(d / "file", ToBytes("kept"));
         return (d / "file/out").string();
     },
     ENOTDIR},
    {"a directory at the target",
     [](const fixture::TempDir& d) {
         fs::create_directories(d / "out/inside");
         return (d / "out").string();
     },
     EISDIR},
    {"a name ending in a slash", [](const fixture::TempDir& d) { return (d / "out/").string(); },
     EISDIR},
    // A rename would put a file in place of the node: /dev/null as the target
    // of a privileged write would be destroyed.
    {"a FIFO at the target",
     [](const fixture::TempDir& d) {
         mkfifo((d / "out").c_str(), 0644);
         return (d / "out").string();
     },
     EEXIST},
};

TEST(AtomicFile, AFailureLeavesTheTargetAsItWasAndNoTemporary) {
    for (const Failure& failure : kFailures) {
        SCOPED_TRACE(failure.what);
        fixture::TempDir dir;
        const std::string target = failure.target(dir);
        const std::vector<std::string> before = Listing(dir.path());
        EXPECT_EQ(krx::WriteFileAtomically(target, ToBytes("new"), 0644), failure.error);
        EXPECT_EQ(Listing(dir.path()), before);
    }
}

TEST(AtomicFile, AnUncommittedFileLeavesNothing) {
    fixture::TempDir dir;
    const std::string target = (dir / "out").string();
    fixture::WriteFile(target, ToBytes("earlier"));
    {
        krx::AtomicFile file(target);
        ASSERT_TRUE(file.Write(ToBytes("half of it")));
    }
    EXPECT_EQ(fixture::ReadFile(target), ToBytes("earlier"));
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out"});
}

TEST(AtomicFile, ALinkAtTheTargetIsReplacedNeverFollowed) {
    fixture::TempDir dir;
    fixture::WriteFile(dir / "victim", ToBytes("not to be touched"));
    fs::create_symlink(dir / "victim", dir / "out");
    ASSERT_EQ(krx::WriteFileAtomically((dir / "out").string(), ToBytes("new"), 0644), 0);
    EXPECT_FALSE(fs::is_symlink(dir / "out"));
    EXPECT_EQ(fixture::ReadFile(dir / "out"), ToBytes("new"));
    EXPECT_EQ(fixture::ReadFile(dir / "victim"), ToBytes("not to be touched"));
}

// A writer killed before its commit leaves its temporary, unlocked; the
// next writer in that directory removes it.
TEST(AtomicFile, TheNextWriterRemovesWhatAKilledWriterLeft) {
    fixture::TempDir dir;
    const std::string target = (dir / "out").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        krx::AtomicFile file(target);
        (void)file.Write(ToBytes("partial"));
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(Listing(dir.path()).size(), 1u);

    ASSERT_EQ(krx::WriteFileAtomically(target, ToBytes("whole"), 0644), 0);
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out"});
}

struct Leftover {
    const char* name;
    enum Kind { File, KrxFile, Directory, Link } kind;
    bool locked;   // a live writer holds it
    bool foreign;  // owned by another user (needs root to set up)
    bool removed;
};

const Leftover kLeftovers[] = {
    {".out.krx-tmp-a1B2c3", Leftover::File, false, false, true},
    {".out.krx-tmp-a1B2c3", Leftover::File, true, false, false},
    {".out.krx-tmp-a1B2c3", Leftover::File, false, true, false},
    {".out.krx-tmp-a1B2c3", Leftover::Link, false, false, true},
    {".out.krx-tmp-a1B2c3", Leftover::Link, false, true, false},
    {".out.krx-tmp-a1B2c3", Leftover::Directory, false, false, false},
    {".trevik.Xy12Zw", Leftover::File, false, false, false},
    {"p.krx.tmp-3141592653", Leftover::KrxFile, false, false, false},
    {"notes.tmp-2024", Leftover::File, false, false, false},
    {"out.krx-tmp-a1B2c3", Leftover::File, false, false, false},
    {".out.krx-tmp-a1B2", Leftover::File, false, false, false},
};

TEST(AtomicFile, TheSweepTakesOnlyAbandonedOwnTemporaries) {
    for (const Leftover& leftover : kLeftovers) {
        SCOPED_TRACE(std::string(leftover.name) + " kind " + std::to_string(leftover.kind) +
                     (leftover.locked ? " locked" : "") + (leftover.foreign ? " foreign" : ""));
        if (leftover.foreign && geteuid() != 0) continue;
        fixture::TempDir dir;
        const fs::path path = dir / leftover.name;
        switch (leftover.kind) {
            case Leftover::File:
                fixture::WriteFile(path, ToBytes("left over"));
                break;
            case Leftover::KrxFile:
                fixture::WriteFile(path, ToBytes(std::string("KRX\0"
                                                             "1.50",
                                                             8)));
                break;
            case Leftover::Directory:
                fs::create_directory(path);
                fixture::WriteFile(path / "out", ToBytes("partial"));
                break;
            case Leftover::Link:
                fixture::WriteFile(dir / "victim", ToBytes("kept"));
                fs::create_symlink(dir / "victim", path);
                break;
        }
        if (leftover.foreign) {
            ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
        }
        const int lock = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
        if (leftover.locked) {
            ASSERT_EQ(flock(lock, LOCK_EX), 0);
        }

        ASSERT_EQ(krx::WriteFileAtomically((dir / "out").string(), ToBytes("new"), 0644), 0);
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), !leftover.removed);
        if (leftover.kind == Leftover::Link) {
            EXPECT_EQ(fixture::ReadFile(dir / "victim"), ToBytes("kept"));
        }
        if (lock >= 0) close(lock);
    }
}

// A file made by a directory's descriptor lands in the directory that was
// opened, even when its path has meanwhile been taken over by another: the
// name is never resolved again.
TEST(AtomicFile, AFileMadeByDescriptorLandsInTheDirectoryOpened) {
    fixture::TempDir dir;
    fs::create_directory(dir / "opened");
    const int opened = open((dir / "opened").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(opened, 0);
    krx::AtomicFile file(opened, "NEW");
    close(opened);
    ASSERT_TRUE(file.ok()) << std::strerror(file.error());
    fs::rename(dir / "opened", dir / "moved");
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "opened");
    // A writer that opens the temporary by its path reaches the same file.
    fixture::WriteFile(file.TempPath(), ToBytes("rebuilt"));
    ASSERT_TRUE(file.Commit()) << std::strerror(file.error());
    EXPECT_EQ(fixture::ReadFile(dir / "moved" / "NEW"), ToBytes("rebuilt"));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

}  // namespace
