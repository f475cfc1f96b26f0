// An install that can neither copy nor replace a file: the first module to
// be updated is immutable (chattr +i), so that no rename can put anything in
// its place, as when a file system refuses to give a file up.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

#include "product_fixture.h"
#include "test_environment.h"

namespace {

namespace fs = std::filesystem;

class KitFailedInstall : public ProductFixture {
  protected:
    void TearDown() override {
        if (!pinned.empty()) SetImmutable(pinned, false);
    }

    std::string pinned;

    // The rows that had something to install, then the scripts, which the
    // failed install never reached; every path in double quotes and every %
    // doubled.
    static std::string BatchFile(const std::string& installDir, const std::string& workDir) {
        const auto cmd = [](const std::string& path) {
            return std::regex_replace(path, std::regex("%"), "%%");
        };
        const std::string install = cmd(installDir);
        const std::string work = cmd(workDir);
        std::string text;
        const auto copy = [&](const std::string& name) {
            text += "COPY \"" + work + "/PATCHED/" + name + "\" \"" + install + "/" + name +
                    "\"\r\n" + "if errorlevel 1 goto error\r\n" + "ERASE \"" + work + "/PATCHED/" +
                    name + "\"\r\n\r\n";
        };
        for (int row = 0; row < 19; ++row) {
            if (Changes(row)) copy(kTargetNames[row]);
        }
        for (const char* script : kScriptNames) copy(script);
        return text +
               "goto end\r\n\r\n:error\r\necho.\r\necho Fatal error copying file occurred.\r\n"
               "echo.\r\n\r\n:end\r\n";
    }
};

TEST_F(KitFailedInstall, LeavesTheBatchFileTheUpdatedFilesAndTheBackups) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file immutable";
    // A name that breaks unquoted command lines (a blank, an & and a |) and
    // one that CMD would expand (%OS%).
    Install("Vantrel & Co | 1.5 %OS%");
    WriteFile("TREVIK1.CMD", "left by an earlier run\r\n");
    if (!SetImmutable(product + "/VTRLMD00.DLL", true)) {
        GTEST_SKIP() << "the file system has no immutable files";
    }
    pinned = product + "/VTRLMD00.DLL";
    const ProgramResult run = RunProgram(kit, {"/U"}, product + "\n");
    const std::string tail =
        "Updating files....\n"
        "\tUpdating VTRLMD00.DLL....replace error (5) occurred\n"
        "\nFatal Error.  Could not copy or replace file " +
        product + "/VTRLMD00.DLL.\n" + FailedInstallText();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.ends_with(tail)) << run.out << run.err;
    EXPECT_TRUE(ProductLog().ends_with(tail)) << ProductLog();

    EXPECT_EQ(Read("TREVIK1.CMD"), BatchFile(product, Work()));
    ExpectInstalled([](const std::string&) { return false; });
    ExpectNoPatchFiles();
    for (int row = 0; row < 19; ++row) {
        const std::string name = kTargetNames[row];
        EXPECT_TRUE(ReadAll(Work() + "/" + name) == OldFile(row)) << name;
        const bool patched = Changes(row);
        EXPECT_EQ(fs::exists(Patched() + "/" + name), patched) << name;
        if (patched) {
            EXPECT_TRUE(ReadAll(Patched() + "/" + name) == NewFile(row)) << name;
        }
    }
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(ReadAll(Patched() + "/" + kScriptNames[n - 1]), Script(n, "1.5.1"));
    }
}

}  // namespace
