// Path attributes, file-system information and the date and time services.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "os2.h"
#include "scratch_dir.h"

namespace {

// A failed query is only a nonfatal expectation; the zero-initialized status then yields attribute
// 0.
ULONG AttributesOf(const std::string& path) {
    FILESTATUS3 status{};
    EXPECT_EQ(DosQueryPathInfo(path.c_str(), FIL_STANDARD, &status, sizeof status), NO_ERROR);
    return status.attrFile;
}

TEST(Attributes, ReadOnlyIsTheAbsentOwnerWriteBit) {
    ScratchDir dir;
    const std::string file = dir.Write("f", "12345");
    // Mode 0444 lacks the owner write bit, so read-only alone is expected; 0644 restores it and
    // nothing is set, which is FILE_NORMAL.
    chmod(file.c_str(), 0444);
    EXPECT_EQ(AttributesOf(file), ULONG{FILE_READONLY});
    chmod(file.c_str(), 0644);
    EXPECT_EQ(AttributesOf(file), ULONG{FILE_NORMAL});
    EXPECT_EQ(AttributesOf(dir.path().string()), ULONG{FILE_DIRECTORY});
}

TEST(Attributes, QueryFillsSizeAndDate) {
    ScratchDir dir;
    const std::string file = dir.Write("f", "12345");
    FILESTATUS3 status{};
    ASSERT_EQ(DosQueryPathInfo(file.c_str(), FIL_STANDARD, &status, sizeof status), NO_ERROR);
    EXPECT_EQ(status.cbFile, 5u);
    // The year counts from 1980, so a file written now shows at least 2020 - 1980 = 40.
    EXPECT_GE(status.fdateLastWrite.year, 2020 - 1980);
    EXPECT_EQ(DosQueryPathInfo((dir / "none").c_str(), FIL_STANDARD, &status, sizeof status),
              ERROR_FILE_NOT_FOUND);
}

TEST(Attributes, SettingChangesOnlyTheReadOnlyBit) {
    ScratchDir dir;
    const std::string file = dir.Write("f", "x");
    // Starting from 0440 shows that only the owner write bit moves: attributes without read-only
    // turn 0440 into 0640, and the hidden, system and archived bits leave the mode alone.
    chmod(file.c_str(), 0440);
    FILESTATUS3 status{};
    DosQueryPathInfo(file.c_str(), FIL_STANDARD, &status, sizeof status);
    status.attrFile = FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;
    ASSERT_EQ(DosSetPathInfo(file.c_str(), FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
    struct stat st {};
    stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Setting read-only clears the owner write bit again, back to 0440, with the group bits still
    // untouched.
    status.attrFile = FILE_READONLY;
    ASSERT_EQ(DosSetPathInfo(file.c_str(), FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
    stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0440u);
}

TEST(FileSystemInfo, GivesTheVolumesFreeBytesAndFailsForAMissingPath) {
    ScratchDir dir;
    FSALLOCATE alloc{};
    ASSERT_EQ(DosQueryFSInfo(dir.path().c_str(), FSIL_ALLOC, &alloc, sizeof alloc), NO_ERROR);
    EXPECT_GT(alloc.cbSector, 0u);
    EXPECT_GT(alloc.cUnit, 0u);
    EXPECT_LE(alloc.cUnitAvail, alloc.cUnit);
    // A missing directory inside the path is path-not-found, not file-not-found.
    EXPECT_EQ(DosQueryFSInfo((dir / "none/deeper").c_str(), FSIL_ALLOC, &alloc, sizeof alloc),
              ERROR_PATH_NOT_FOUND);
    // A drive value of 0 means the path is missing; any existing path gives a nonzero one.
    EXPECT_EQ(DosQueryPathDrive((dir / "none").c_str()), 0u);
    EXPECT_NE(DosQueryPathDrive(dir.path().c_str()), 0u);
}

TEST(DateTime, FieldsAreInRange) {
    DATETIME now{};
    ASSERT_EQ(DosGetDateTime(&now), NO_ERROR);
    // Hundredths run from 0 to 99, so 100 is out of range.
    EXPECT_LT(now.hundredths, 100);
    EXPECT_GE(now.day, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.year, 2024);
}

}  // namespace
