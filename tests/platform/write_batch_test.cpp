// Batches of durable writes: nothing takes its place before the batch is
// published, every file does after, the first failure stops the renames only
// when asked to, and a batch given up leaves neither targets nor temporaries
// changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "os2.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Three installed files, each replaced by a copy of its new content.
struct Rows {
    ScratchDir dir;
    std::vector<std::string> names{"a.dll", "b.dll", "c.dll"};
    std::vector<std::string> sources, targets;

    Rows() {
        fs::create_directory(dir / "new");
        for (const std::string& name : names) {
            sources.push_back(dir.Write("new/" + name, "new " + name));
            targets.push_back(dir.Write(name, "old " + name));
        }
    }
    std::string Content(std::size_t row) const { return ReadAll(targets[row]); }
    std::string Old(std::size_t row) const { return "old " + names[row]; }
    std::string New(std::size_t row) const { return "new " + names[row]; }
};

TEST(WriteBatch, FilesTakeTheirPlacesOnlyWhenPublished) {
    Rows rows;
    ASSERT_EQ(DosBeginWriteBatch(), NO_ERROR);
    EXPECT_EQ(DosBeginWriteBatch(), ERROR_INVALID_PARAMETER);
    for (std::size_t row = 0; row < 3; ++row) {
        ASSERT_EQ(DosCopy(rows.sources[row].c_str(), rows.targets[row].c_str(), DCPY_EXISTING),
                  NO_ERROR);
        EXPECT_EQ(rows.Content(row), rows.Old(row));
    }
    EXPECT_EQ(DosPublishWriteBatch(1), NO_ERROR);
    for (std::size_t row = 0; row < 3; ++row) {
        EXPECT_EQ(rows.Content(row), rows.New(row));
        EXPECT_EQ(DosQueryWriteResult(rows.targets[row].c_str()), NO_ERROR);
    }
    EXPECT_EQ(DosQueryWriteResult((rows.dir / "never.dll").c_str()), ERROR_FILE_NOT_FOUND);
    DosEndWriteBatch();
    EXPECT_EQ(Names(rows.dir.path()), (std::vector<std::string>{"a.dll", "b.dll", "c.dll", "new"}));
}

TEST(WriteBatch, ABatchGivenUpChangesNothingAndLeavesNoTemporary) {
    Rows rows;
    ASSERT_EQ(DosBeginWriteBatch(), NO_ERROR);
    for (std::size_t row = 0; row < 3; ++row) {
        ASSERT_EQ(DosCopy(rows.sources[row].c_str(), rows.targets[row].c_str(), DCPY_EXISTING),
                  NO_ERROR);
    }
    DosEndWriteBatch();
    for (std::size_t row = 0; row < 3; ++row) {
        EXPECT_EQ(rows.Content(row), rows.Old(row));
    }
    EXPECT_EQ(Names(rows.dir.path()), (std::vector<std::string>{"a.dll", "b.dll", "c.dll", "new"}));
}

// The middle file cannot be renamed into place: a directory took its name
// after it was written. Stopping at the failure keeps the file after it out
// of place; standing alone, it goes in.
struct FailureCase {
    ULONG stopAtFailure;
    bool lastInPlace;
};

TEST(WriteBatch, AFailedRenameStopsTheRestOnlyWhenAsked) {
    for (const FailureCase& failure : {FailureCase{1, false}, FailureCase{0, true}}) {
        SCOPED_TRACE(failure.stopAtFailure);
        Rows rows;
        ASSERT_EQ(DosBeginWriteBatch(), NO_ERROR);
        for (std::size_t row = 0; row < 3; ++row) {
            ASSERT_EQ(DosCopy(rows.sources[row].c_str(), rows.targets[row].c_str(), DCPY_EXISTING),
                      NO_ERROR);
        }
        fs::remove(rows.targets[1]);
        fs::create_directories(rows.targets[1] + "/in-the-way");
        EXPECT_NE(DosPublishWriteBatch(failure.stopAtFailure), NO_ERROR);
        EXPECT_EQ(DosQueryWriteResult(rows.targets[0].c_str()), NO_ERROR);
        EXPECT_EQ(rows.Content(0), "new a.dll");
        EXPECT_NE(DosQueryWriteResult(rows.targets[1].c_str()), NO_ERROR);
        EXPECT_TRUE(fs::is_directory(rows.targets[1]));
        EXPECT_EQ(DosQueryWriteResult(rows.targets[2].c_str()) == NO_ERROR, failure.lastInPlace);
        EXPECT_EQ(rows.Content(2), failure.lastInPlace ? "new c.dll" : "old c.dll");
        DosEndWriteBatch();
        EXPECT_EQ(Names(rows.dir.path()),
                  (std::vector<std::string>{"a.dll", "b.dll", "c.dll", "new"}));
    }
}

}  // namespace
