// What the engine asks of a path: the file's status and times, and the name
// a path ends in.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "file.h"
#include "krx_fixture.h"

namespace {

TEST(File, TimesSetAreTheTimesTold) {
    fixture::TempDir dir;
    const std::string path = (dir / "file").string();
    fixture::WriteFile(path, fixture::Bytes(1000, 7));
    // The access time is passed before the write time, as the fields read back below show.
    krx::SetFileTimes(path.c_str(), 1111111111u, 1222222222u);

    // StatusOf reports the size written and both times exactly as they were set.
    const std::optional<krx::FileStatus> status = krx::StatusOf(path.c_str());
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->regular);
    EXPECT_EQ(status->size, 1000u);
    EXPECT_EQ(status->accessTime, 1111111111);
    EXPECT_EQ(status->writeTime, 1222222222);
}

TEST(File, StatusTellsADirectoryFromAFileAndKnowsNothingOfAMissingPath) {
    fixture::TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    const std::optional<krx::FileStatus> sub = krx::StatusOf((dir / "sub").c_str());
    ASSERT_TRUE(sub);
    EXPECT_FALSE(sub->regular);
    // A missing path yields an empty optional rather than a status.
    EXPECT_FALSE(krx::StatusOf((dir / "none").c_str()));
}

// A path ending in a separator and the empty path both give an empty name, while a path with no
// separator is its own name.
TEST(File, FileNameIsWhatFollowsTheLastSeparator) {
    const struct {
        std::string_view path, name;
    } cases[] = {
        {"VTRLMD00.DLL", "VTRLMD00.DLL"},
        {"/opt/vantrel/VTRLMD00.DLL", "VTRLMD00.DLL"},
        {"./new", "new"},
        {"/opt/vantrel/", ""},
        {"/", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(krx::FileNameOf(c.path), c.name) << c.path;
}

}  // namespace
