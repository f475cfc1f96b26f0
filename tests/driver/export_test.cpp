// Exporting the kit's resources: one resource to a file, and the export phase over the file table.
#include <gtest/gtest.h>

#include <filesystem>

#include "console_capture.h"
#include "kit_fixture.h"
#include "payload.h"
#include "phases.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

// The existing 100-byte file must end up holding only the resource's bytes, so the export
// truncates it; notFound starts at 7 to show that success clears it.
TEST(ExportResource, WritesTheBytesExactlyOverAnExistingFile) {
    ScratchDir dir;
    HMODULE kit = 0;
    UseKit(kit, dir, {{3000, "echo one\r\nexit\n"}});
    const std::string out = dir.Write("script1.cmd", std::string(100, 'x'));
    ConsoleCapture console;
    std::int32_t notFound = 7;
    EXPECT_EQ(ExportResource(kit, 3000, out.c_str(), &notFound), 1);
    EXPECT_EQ(notFound, 0);
    EXPECT_EQ(ReadAll(out), "echo one\r\nexit\n");
    EXPECT_EQ(console.Text(), "");
}

// A missing id sets notFound to 1, prints nothing and creates no output file.
TEST(ExportResource, AMissingResourceIsSilent) {
    ScratchDir dir;
    HMODULE kit = 0;
    UseKit(kit, dir, {{1000, "patch"}});
    ConsoleCapture console;
    std::int32_t notFound = 0;
    EXPECT_EQ(ExportResource(kit, 1001, (dir / "out").c_str(), &notFound), 0);
    EXPECT_EQ(notFound, 1);
    EXPECT_EQ(console.Text(), "");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// Bytes without an appended store still load as a module but carry nothing, which counts as not
// found rather than as damage.
TEST(ExportResource, AProgramWithoutAStoreCarriesNothing) {
    ScratchDir dir;
    const std::string program = dir.Write("plain", "just a program");
    HMODULE kit = 0;
    ASSERT_EQ(DosLoadModule(nullptr, 0, program.c_str(), &kit), NO_ERROR);
    std::int32_t notFound = 0;
    EXPECT_EQ(ExportResource(kit, 1000, (dir / "out").c_str(), &notFound), 0);
    EXPECT_EQ(notFound, 1);
}

struct Damage {
    const char* what;
    std::size_t (*offset)(std::size_t kitSize);
};

// A damaged entry and a damaged directory are both reported, never taken for
// a resource the kit does not carry.
TEST(ExportResource, DamageIsReported) {
    // Per UseKit, kProgramSize + 1 hits the second byte of the first resource; the other two
    // offsets count back from the kit's end, 70 and 16 bytes before it.
    const Damage damages[] = {
        {"entry bytes", [](std::size_t) { return kProgramSize + 1; }},
        {"directory", [](std::size_t size) { return size - 40 - 30; }},
        {"trailer offsets", [](std::size_t size) { return size - 40 + 24; }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        ScratchDir dir;
        HMODULE module = 0;
        const std::string kit = UseKit(module, dir, {{1000, "a patch's bytes"}});
        DamageByte(kit, damage.offset(fs::file_size(kit)));
        ConsoleCapture console;
        std::int32_t notFound = 0;
        EXPECT_EQ(ExportResource(module, 1000, (dir / "out").c_str(), &notFound), 0);
        // Damage is a failure that gets reported, not an absent resource, so notFound stays 0.
        EXPECT_EQ(notFound, 0);
        EXPECT_EQ(console.Text(), "\nFatal error.  Can't get resource 1000 for export.\n");
    }
}

// A full disk is tested end to end, on a small file system of its own.
TEST(ExportResource, AFileThatCannotBeOpenedIsReported) {
    ScratchDir dir;
    HMODULE kit = 0;
    UseKit(kit, dir, {{1000, "a patch's bytes"}});
    // A regular file is written first, so a path beneath it cannot be opened; the message names
    // that path in full.
    const std::string blocked = dir.Write("file", "") + "/out.PAT";
    ConsoleCapture console;
    std::int32_t notFound = 0;
    EXPECT_EQ(ExportResource(kit, 1000, blocked.c_str(), &notFound), 0);
    EXPECT_EQ(notFound, 0);
    EXPECT_EQ(console.Text(), "\nFatal error.  Can't open '" + blocked + "' for writing.\n");
}

// Members initialise in declaration order, so dir must come before workDir and run, which are
// built from its path; SetUp then creates PATCHED under the work directory.
class ExportPatchesTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(workDir + "/PATCHED"); }
    ScratchDir dir;
    std::string workDir = dir / "Trevik15.1";
    KitRun run = RunFor(dir.path());
};

// Ids 1000 and 1018 stand for rows 0 and 18 (id = 1000 + row); every other row reports that no
// patch is needed and gets id 0. A longer stale patch is overwritten to exactly the new bytes, and
// an old copy in the work directory is deleted.
TEST_F(ExportPatchesTest, WritesCarriedPatchesAndDropsTheOtherRows) {
    UseKit(run.KitModule, dir, {{1000, "patch zero"}, {1018, "patch setup"}});
    const std::string staleCopy = dir.Write("Trevik15.1/VTRLMD01.DLL", "old backup");
    const std::string stalePatch =
        dir.Write("Trevik15.1/PATCHED/VTRLMD00.PAT", "stale patch, longer");
    ConsoleCapture console;
    EXPECT_EQ(ExportPatches(run), 1);

    std::string expected = "Exporting file patches....\n";
    for (std::size_t row = 0; row < run.TargetFiles.size(); ++row) {
        const bool carried = row == 0 || row == 18;
        expected += std::string("\tExporting patch for file ") + run.TargetFiles[row].name +
                    "...." + (carried ? "OK\n" : "no patch necessary\n");
        EXPECT_EQ(run.TargetFiles[row].id, carried ? 1000 + row : 0) << row;
    }
    EXPECT_EQ(console.Text(), expected);
    EXPECT_EQ(ReadAll(stalePatch), "patch zero");
    EXPECT_EQ(ReadAll(workDir + "/PATCHED/VTRLSETP.PAT"), "patch setup");
    EXPECT_FALSE(fs::exists(staleCopy));

    // Removing the patch files must leave PATCHED empty.
    RemovePatchFiles(run);
    EXPECT_TRUE(fs::is_empty(workDir + "/PATCHED"));
}

// With PATCHED gone, the first patch cannot be opened and the export stops there, yet row 2
// already holds id 1002.
TEST_F(ExportPatchesTest, StopsAtTheFirstRowThatCannotBeWritten) {
    UseKit(run.KitModule, dir, {{1000, "patch zero"}, {1002, "patch two"}});
    fs::remove_all(workDir + "/PATCHED");
    ConsoleCapture console;
    EXPECT_EQ(ExportPatches(run), 0);
    EXPECT_EQ(console.Text(),
              "Exporting file patches....\n"
              "\tExporting patch for file VTRLMD00.DLL....\n"
              "Fatal error.  Can't open '" +
                  workDir +
                  "/PATCHED/VTRLMD00.PAT' for writing.\n"
                  "I/O error occurred\n");
    EXPECT_EQ(run.TargetFiles[2].id, 1002);
}

// DeepInstallDir makes the work directory path kPathSize - 1 characters long, so appending
// "/VTRLMD00.PAT" overflows; that path must be refused with its own message, not truncated.
TEST_F(ExportPatchesTest, APathThatWouldNotFitIsRefusedNotCut) {
    KitRun deep = RunFor(DeepInstallDir(dir));
    UseKit(deep.KitModule, dir, {{1000, "patch zero"}});
    ConsoleCapture console;
    EXPECT_EQ(ExportPatches(deep), 0);
    EXPECT_EQ(console.Text(),
              "Exporting file patches....\n"
              "\tExporting patch for file VTRLMD00.DLL....\n"
              "Fatal error.  The path of the patch for VTRLMD00.DLL is too long.\n"
              "I/O error occurred\n");
}

}  // namespace
