// The phases' routines that a whole run cannot reach: paths too long for the
// buffers, a batch file that cannot be written, the attribute and progress
// helpers. Whole runs are tested end to end in tests/e2e.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "console_capture.h"
#include "files.h"
#include "kit_fixture.h"
#include "phases.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(Phases, PathsTooLongForTheBuffersFailThePhaseWithoutCuttingThem) {
    ScratchDir dir;
    const KitRun deep = RunFor(DeepInstallDir(dir));
    ConsoleCapture console;
    EXPECT_EQ(BackupFiles(deep), 0);
    EXPECT_NE(console.Text().find("\tBacking up VTRLMD00.DLL....\n"
                                  "Fatal Error.  The paths for file VTRLMD00.DLL are too long.\n"),
              std::string::npos);
    EXPECT_TRUE(console.Text().ends_with("No Vantrel files updated.\n"));
}

TEST(Phases, ABatchFileThatCannotBeWrittenIsReported) {
    ScratchDir install;
    KitRun run = RunFor(install.path());
    UseKit(run.KitModule, install, {});  // a kit without scripts: the batch file copies none
    fs::create_directories(install / "TREVIK1.CMD/in-the-way");
    ConsoleCapture console;
    EXPECT_EQ(WriteFallbackScript(run), 0);
    EXPECT_EQ(console.Text(),
              "\nError.  Could not write the batch file " + (install / "TREVIK1.CMD") + ".\n");
}

// The batch file is written under a new name and renamed into place: a link
// planted at its name is replaced, and what it pointed to is left alone.
// CMD would expand a % in a path, so each is doubled.
TEST(Phases, TheBatchFileReplacesALinkAtItsNameAndDoublesEveryPercentSign) {
    ScratchDir dir;
    const std::string install = dir / "Vantrel %PATH% 100%";
    KitRun run = RunFor(install);
    UseKit(run.KitModule, dir, {});
    fs::create_directories(install);
    const std::string secret = dir.Write("secret", "root only\n");
    fs::create_symlink(secret, install + "/TREVIK1.CMD");
    ConsoleCapture console;
    ASSERT_EQ(WriteFallbackScript(run), 1);
    EXPECT_EQ(ReadAll(secret), "root only\n");
    EXPECT_FALSE(fs::is_symlink(install + "/TREVIK1.CMD"));
    const std::string batch = ReadAll(install + "/TREVIK1.CMD");
    const std::string doubled = dir.path().string() + "/Vantrel %%PATH%% 100%%";
    EXPECT_TRUE(batch.starts_with("COPY \"" + doubled + "/Trevik15.1/PATCHED/VTRLMD00.DLL\" \"" +
                                  doubled + "/VTRLMD00.DLL\"\r\n"))
        << batch;
}

TEST(Phases, ClearFileAttributesMakesAReadOnlyFileWritableAndLeavesTheRest) {
    ScratchDir dir;
    const std::string file = dir.Write("VTRLMD00.DLL", "module");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::owner_exec);
    EXPECT_EQ(ClearFileAttributes(file.c_str()), NO_ERROR);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::owner_exec | fs::perms::group_read);
    EXPECT_NE(ClearFileAttributes((dir / "missing").c_str()), NO_ERROR);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(Phases, AtMostTenDotsAFileAndTheIntervalStaysInRange) {
    const std::pair<std::uint32_t, std::int16_t> cases[] = {
        {0, 1}, {9, 1}, {10, 2}, {100, 11}, {327659, 32766}, {327660, 32767}, {0xFFFFFFFF, 32767},
    };
    for (const auto& [blocks, interval] : cases) {
        EXPECT_EQ(ProgressInterval(blocks), interval) << blocks;
    }
}

}  // namespace
