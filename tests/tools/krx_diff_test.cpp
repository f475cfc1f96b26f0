// krx diff as a user runs it: options, exit codes, messages, and the patch
// it leaves (or does not leave) behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krx.h"
#include "krx_fixture.h"
#include "program_run.h"

using fixture::ToBytes;
namespace fs = std::filesystem;

namespace {

class DiffCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture::WriteFile(old_, ToBytes("The quick brown fox jumps over the lazy dog"));
        fixture::WriteFile(new_, ToBytes("The quick red fox jumped over the lazy cat!"));
    }
    // Runs krx diff with the options, then OLD NEW PATCH; keeps what it said.
    int Diff(std::vector<std::string> args) {
        // Options come first, then the three operands, so the tool sees OLD NEW PATCH last.
        for (const fs::path& file : {old_, new_, patch_}) args.push_back(file.string());
        return Krx("diff", std::move(args));
    }
    int Krx(const std::string& command, std::vector<std::string> args) {
        args.insert(args.begin(), command);
        // Keeping the result lets Stderr and Stdout report on the most recent run.
        last_ = RunProgram(KRX_TOOL, args);
        return last_.exitCode;
    }
    const std::string& Stderr() const { return last_.err; }
    const std::string& Stdout() const { return last_.out; }

    ProgramResult last_;

    fixture::TempDir dir_;
    fs::path old_ = dir_ / "old.bin", new_ = dir_ / "new.bin", patch_ = dir_ / "p.krx";
};

TEST_F(DiffCommandTest, WritesThePatchWithItsOptions) {
    fixture::WriteFile(dir_ / "pw", ToBytes("s3cret\n"));
    ASSERT_EQ(Diff({"--block-size", "8", "--label", "Vantrel 1.5.1", "--comment=fix",
                    "--password-file", (dir_ / "pw").string()}),
              0);
    // No terminal: no progress drawn, nothing said on success.
    EXPECT_EQ(Stderr(), "");
    KrxHeaderInfo info{};
    ASSERT_EQ(KRX_ReadHead(patch_.c_str(), &info), 1);
    EXPECT_EQ(info.BlockSize, 8);
    EXPECT_STREQ(info.Label, "Vantrel 1.5.1");
    EXPECT_STREQ(info.Comment, "fix");
    // Only the base name of NEW is recorded, not the full temporary path.
    EXPECT_STREQ(info.Name1, "new.bin");
    EXPECT_EQ(info.HasPassword, 1);
    // The password file held "s3cret\n", so this apply succeeds only if the trailing newline did
    // not become part of the password.
    EXPECT_EQ(Krx("apply", {"--quiet", "--password", "s3cret", patch_.string(), old_.string(),
                            (dir_ / "out").string()}),
              0);
    EXPECT_EQ(fixture::ReadFile(dir_ / "out"), fixture::ReadFile(new_));
}

TEST_F(DiffCommandTest, UsageErrors) {
    // Each case is a usage error. Block sizes 0 and 257 are out of range, "4x" has trailing text,
    // and "-4" and "" are not sizes. The last case is an unknown option. Each must exit 2, prefix
    // its message with "krx diff: " and create no patch.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--block-size", "0"},
                                               {"--block-size", "257"},
                                               {"--block-size", "4x"},
                                               {"--block-size", "-4"},
                                               {"--block-size", ""},
                                               {"--frobnicate"}}) {
        // For the block-size cases args.back() is the bad value; for the last case it is the
        // option itself.
        SCOPED_TRACE(args.back());
        EXPECT_EQ(Diff(args), 2);
        EXPECT_NE(Stderr().find("krx diff: "), std::string::npos);
        EXPECT_FALSE(fs::exists(patch_));
    }
    // Only two operands: the missing PATCH is also a usage error.
    EXPECT_EQ(Krx("diff", {old_.string(), new_.string()}), 2);
    EXPECT_NE(Stderr().find("expected OLD NEW PATCH"), std::string::npos);
}

TEST_F(DiffCommandTest, RefusalNamesTheCauseAndWritesNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Refusals exit 1 and must match the message exactly, with the tool's status code in
    // parentheses.
    const std::string refused = "krx: cannot make patch: '" + patch_.string() + "': ";
    const Case cases[] = {
        {{(dir_ / "none").string(), new_.string(), patch_.string()},
         "krx: cannot read OLD: '" + (dir_ / "none").string() + "': No such file or directory\n"},
        {{"--label", std::string(256, 'L'), old_.string(), new_.string(), patch_.string()},
         refused + "label is longer than 255 bytes (status 2)\n"},
        {{"--password", std::string(128, 'P'), old_.string(), new_.string(), patch_.string()},
         refused +
             "password must be at most 127 bytes and have a CRC-32 other than 0 (status 5)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Krx rather than Diff, because each case carries its own operands.
        EXPECT_EQ(Krx("diff", c.args), 1);
        EXPECT_EQ(Stderr(), c.message);
        EXPECT_FALSE(fs::exists(patch_));
    }
}

// A patch that does not fit its file system: the message says so, and no
// partial patch or temporary is left.
TEST_F(DiffCommandTest, AFullDiskIsNamed) {
    // Two MiB of bytes from a fixed-seed recurrence, so the patch is unlikely to fit in the 1 MiB
    // tmpfs below.
    std::vector<std::uint8_t> noise(2 << 20);
    std::uint32_t state = 7;
    for (auto& byte : noise)
        byte = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    fixture::WriteFile(new_, noise);
    const std::string disk = (dir_ / "disk").string();
    fs::create_directory(disk);
    // unshare --mount gives the shell a private mount namespace. "sh" becomes $0, so $1 is the
    // mount point, $2 the tool, $3 OLD and $4 NEW.
    last_ =
        RunProgram("/usr/bin/unshare",
                   {"--mount", "sh", "-c",
                    "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 99; "
                    "\"$2\" diff \"$3\" \"$4\" \"$1/p.krx\"; status=$?; ls -A \"$1\"; exit $status",
                    "sh", disk, KRX_TOOL, old_.string(), new_.string()});
    // 99 is the script's own code for a failed mount; 127 is the code for a command that could not
    // be run.
    if (last_.exitCode == 99 || last_.exitCode == 127)
        GTEST_SKIP() << "no private mounts: " << Stderr();
    EXPECT_EQ(last_.exitCode, 1);
    EXPECT_EQ(Stderr(), "krx: cannot make patch: '" + disk +
                            "/p.krx': no space left on the device for PATCH (status 14)\n");
    // The script runs ls -A on the mount point to stdout, so empty output means no patch or
    // temporary was left there.
    EXPECT_EQ(Stdout(), "");
}

TEST_F(DiffCommandTest, HelpListsEveryOption) {
    // Help goes to standard output and exits 0, unlike the usage errors above.
    EXPECT_EQ(Krx("diff", {"--help"}), 0);
    const std::string& text = Stdout();
    for (const char* option :
         {"--block-size", "--password", "--password-file", "--label", "--comment", "--quiet"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
}

}  // namespace
