// krx diff as a user runs it: options, exit codes, messages, and the patch
// it leaves (or does not leave) behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "krx.h"
#include "krx_fixture.h"

using fixture::ToBytes;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary directory holding two short texts that differ in a few words,
// so every diff run has real changes to encode.
class DiffCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture::WriteFile(old_, ToBytes("The quick brown fox jumps over the lazy dog"));
        fixture::WriteFile(new_, ToBytes("The quick red fox jumped over the lazy cat!"));
    }
    // Runs krx with the arguments (already quoted where needed); standard
    // error goes to a file so that the test can read it.
    int Krx(const std::string& args) {
        // The tool path is single-quoted so that spaces in it survive the shell. Standard error is
        // redirected with '>', so the file is overwritten on each call and Stderr() reflects only
        // the last run.
        const std::string command =
            std::string("'") + KRX_TOOL + "' " + args + " 2>'" + (dir_ / "stderr").string() + "'";
        const int status = std::system(command.c_str());
        // std::system returns a wait status, not an exit code. A run killed by a signal maps to
        // -1, which no test expects, so a crash fails the assertion.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Stderr() const {
        const auto bytes = fixture::ReadFile(dir_ / "stderr");
        return std::string(bytes.begin(), bytes.end());
    }
    // Gives the three positional arguments in the order the command wants: OLD NEW PATCH.
    std::string Files() const {
        return old_.string() + " " + new_.string() + " " + patch_.string();
    }

    fixture::TempDir dir_;
    // These initializers read dir_, so dir_ must stay declared above them; members are initialized
    // in declaration order.
    fs::path old_ = dir_ / "old.bin", new_ = dir_ / "new.bin", patch_ = dir_ / "p.krx";
};

TEST_F(DiffCommandTest, WritesThePatchWithItsOptions) {
    fixture::WriteFile(dir_ / "pw", ToBytes("s3cret\n"));
    // The password file ends in a newline, yet the apply below succeeds with "s3cret", so the
    // newline is expected not to count as part of the password.
    ASSERT_EQ(Krx("diff --block-size 8 --label 'Vantrel 1.5.1' --comment=fix --password-file " +
                  (dir_ / "pw").string() + " " + Files()),
              0);
    // No terminal: no progress drawn, nothing said on success.
    EXPECT_EQ(Stderr(), "");
    KrxHeaderInfo info{};
    ASSERT_EQ(KRX_ReadHead(patch_.c_str(), &info), 1);
    EXPECT_EQ(info.BlockSize, 8);
    EXPECT_STREQ(info.Label, "Vantrel 1.5.1");
    EXPECT_STREQ(info.Comment, "fix");
    // Only the base name of NEW is recorded, not the directory it was given with.
    EXPECT_STREQ(info.Name1, "new.bin");
    EXPECT_EQ(info.HasPassword, 1);
    EXPECT_EQ(Krx("apply --quiet --password s3cret " + patch_.string() + " " + old_.string() + " " +
                  (dir_ / "out").string()),
              0);
    EXPECT_EQ(fixture::ReadFile(dir_ / "out"), fixture::ReadFile(new_));
}

TEST_F(DiffCommandTest, UsageErrors) {
    // Bad numbers (0, 257, trailing letters, negative, empty) and unknown options alike must give
    // exit code 2 and leave no patch file.
    for (const std::string args : {"--block-size 0", "--block-size 257", "--block-size 4x",
                                   "--block-size -4", "--block-size ''", "--frobnicate"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Krx("diff " + args + " " + Files()), 2);
        EXPECT_NE(Stderr().find("krx diff: "), std::string::npos);
        EXPECT_FALSE(fs::exists(patch_));
    }
    EXPECT_EQ(Krx("diff " + old_.string() + " " + new_.string()), 2);
    EXPECT_NE(Stderr().find("expected OLD NEW PATCH"), std::string::npos);
}

TEST_F(DiffCommandTest, RefusalNamesTheCauseAndWritesNothing) {
    struct Case {
        std::string args;
        std::string message;
    };
    // Refusals exit with 1, not the usage code 2, and end with the library status in parentheses.
    const std::string refused = "krx: cannot make patch: '" + patch_.string() + "': ";
    const Case cases[] = {
        {(dir_ / "none").string() + " " + new_.string() + " " + patch_.string(),
         "krx: cannot read OLD: '" + (dir_ / "none").string() + "': No such file or directory\n"},
        {"--label " + std::string(256, 'L') + " " + Files(),
         refused + "label is longer than 255 bytes (status 2)\n"},
        {"--password " + std::string(128, 'P') + " " + Files(),
         refused +
             "password must be at most 127 bytes and have a CRC-32 other than 0 (status 5)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Krx("diff " + c.args), 1);
        EXPECT_EQ(Stderr(), c.message);
        EXPECT_FALSE(fs::exists(patch_));
    }
}

TEST_F(DiffCommandTest, HelpListsEveryOption) {
    // Help goes to standard output, which Krx does not capture, so it is redirected into its own
    // file.
    EXPECT_EQ(Krx("diff --help >'" + (dir_ / "help").string() + "'"), 0);
    const auto help = fixture::ReadFile(dir_ / "help");
    const std::string text(help.begin(), help.end());
    for (const char* option :
         {"--block-size", "--password", "--password-file", "--label", "--comment", "--quiet"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
}

}  // namespace
