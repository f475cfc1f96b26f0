#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "krx.h"
#include "krx_fixture.h"
#include "run_command.h"

using fixture::ToBytes;
namespace fs = std::filesystem;

namespace {

const fixture::Bytes kOld = ToBytes("old contents of the file");
const fixture::Bytes kNew = ToBytes("new contents of the file, longer");

class KrxCli : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture::WriteFile(old_, kOld);
        fixture::KrxFile f = fixture::LiteralPatch(kOld, kNew);
        f.label = "Label \"quoted\"";
        f.comment = "line one\nline two";
        f.WriteTo(patch_);
    }
    // Everything in the test directory, by name.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Message(int16_t status) {
        return "krx: " + std::string(KRX_ErrorText(status)) + " (status " + std::to_string(status) +
               ")\n";
    }

    fixture::TempDir dir_;
    std::string patch_ = (dir_ / "p.krx").string(), old_ = (dir_ / "old").string(),
                new_ = (dir_ / "new").string();
};

}  // namespace

TEST_F(KrxCli, ApplyRebuildsNewAndReportsEngineFailures) {
    auto r = cmdtest::Run({KRX_BIN, "apply", patch_, old_, new_});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fixture::ReadFile(new_), kNew);

    r = cmdtest::Run({KRX_BIN, "apply", patch_, old_, new_});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "krx: NEW file was already patched! (status 11)\n");
}

struct FailedApply {
    const char* what;
    std::function<void(const std::string& patch, const std::string& old)> spoil;
    int16_t status;
};

const FailedApply kFailedApplies[] = {
    {"wrong OLD",
     [](const std::string&, const std::string& old) { fixture::WriteFile(old, ToBytes("other")); },
     KRX_INCORRECT_OLD},
    {"missing OLD", [](const std::string&, const std::string& old) { fs::remove(old); },
     KRX_CANT_OPEN_OLD},
    {"result that fails its CRC",
     [](const std::string& patch, const std::string&) {
         fixture::KrxFile f = fixture::LiteralPatch(kOld, kNew);
         f.newCrc ^= 1;
         f.WriteTo(patch);
     },
     KRX_NEW_CORRUPTED},
};

TEST_F(KrxCli, AFailedApplyLeavesAnEarlierNewAsItWas) {
    for (const FailedApply& failure : kFailedApplies) {
        SCOPED_TRACE(failure.what);
        SetUp();
        fixture::WriteFile(new_, ToBytes("earlier"));
        failure.spoil(patch_, old_);
        const std::vector<std::string> before = Listing();
        const auto r = cmdtest::Run({KRX_BIN, "apply", patch_, old_, new_});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, Message(failure.status));
        EXPECT_EQ(fixture::ReadFile(new_), ToBytes("earlier"));
        EXPECT_EQ(Listing(), before);  // no temporary left
    }
}

// The rebuilt NEW is a new file renamed over the old one: the old file is
// never written (a second link to it keeps the earlier bytes), so no run,
// however it ends, leaves a half-written NEW. Its mode carries over.
TEST_F(KrxCli, ApplyNeverWritesIntoTheFileAtNew) {
    fixture::WriteFile(new_, ToBytes("earlier"));
    ASSERT_EQ(chmod(new_.c_str(), 0751), 0);
    fs::create_hard_link(new_, dir_ / "second-link");
    const auto r = cmdtest::Run({KRX_BIN, "apply", patch_, old_, new_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fixture::ReadFile(new_), kNew);
    EXPECT_EQ(fixture::ReadFile(dir_ / "second-link"), ToBytes("earlier"));
    struct stat st {};
    ASSERT_EQ(stat(new_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"new", "old", "p.krx", "second-link"}));
}

// Killed while it reads OLD (here a pipe it waits on), an apply leaves NEW as
// it was and its staging directory behind; the next apply there removes it.
TEST_F(KrxCli, AKilledApplyLeavesNewAndTheNextOneCleansUp) {
    fixture::WriteFile(new_, ToBytes("earlier"));
    const std::string pipe = (dir_ / "old-pipe").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(KRX_BIN, KRX_BIN, "apply", "--quiet", patch_.c_str(), pipe.c_str(), new_.c_str(),
              nullptr);
        _exit(127);
    }
    // The pipe opens for writing once the apply has opened OLD.
    int writer = -1;
    while ((writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0 &&
           waitpid(child, nullptr, WNOHANG) == 0) {
        usleep(1000);
    }
    ASSERT_GE(writer, 0) << "the apply ended before it opened OLD";
    ASSERT_EQ(write(writer, kOld.data(), 4), 4);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(writer);
    fs::remove(pipe);

    EXPECT_EQ(fixture::ReadFile(new_), ToBytes("earlier"));
    const std::vector<std::string> left = Listing();
    EXPECT_EQ(left.size(), 4u);
    const auto r = cmdtest::Run({KRX_BIN, "apply", patch_, old_, new_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fixture::ReadFile(new_), kNew);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"new", "old", "p.krx"}));
}

// On a file system too small for NEW (a 1 MiB tmpfs mounted for this run
// alone), the earlier NEW stays and the message names the cause.
TEST_F(KrxCli, AFullDiskKeepsTheEarlierNewAndSaysSo) {
    const fixture::Bytes big(2 << 20, 0x42);
    fixture::LiteralPatch(kOld, big).WriteTo(patch_);
    const std::string disk = (dir_ / "disk").string();
    fs::create_directory(disk);
    const auto r = cmdtest::Run(
        {"/usr/bin/unshare", "--mount", "sh", "-c",
         "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 99; printf earlier > \"$1/new\"; "
         "\"$2\" apply --quiet \"$3\" \"$4\" \"$1/new\"; status=$?; "
         "echo \"[$(cat \"$1/new\")]\"; ls -A \"$1\"; exit $status",
         "sh", disk, KRX_BIN, patch_, old_});
    if (r.exitCode == 99 || r.exitCode == 127) GTEST_SKIP() << "no private mounts: " << r.err;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "krx: cannot write '" + disk + "/new': No space left on device\n");
    EXPECT_EQ(r.out, "[earlier]\nnew\n");
}

// "Already patched" is judged as before: from the file at NEW, before OLD
// is looked at; and for a patch whose NEW is empty only when a file is there.
TEST_F(KrxCli, AlreadyPatchedIsJudgedFromTheFileAtNew) {
    fixture::WriteFile(new_, kNew);
    fs::remove(old_);
    auto r = cmdtest::Run({KRX_BIN, "apply", patch_, old_, new_});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, Message(KRX_ALREADY_PATCHED));

    fixture::WriteFile(old_, kOld);
    fixture::LiteralPatch(kOld, {}).WriteTo(patch_);
    fs::remove(new_);
    r = cmdtest::Run({KRX_BIN, "apply", patch_, old_, new_});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(new_));
    EXPECT_EQ(fs::file_size(new_), 0u);
    r = cmdtest::Run({KRX_BIN, "apply", patch_, old_, new_});
    EXPECT_EQ(r.err, Message(KRX_ALREADY_PATCHED));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"new", "old", "p.krx"}));
}

TEST_F(KrxCli, OldAndNewAsOneFileAreRefusedAfterOldIsChecked) {
    fs::create_symlink(old_, dir_ / "link");
    for (const std::string& newPath : {old_, (dir_ / "link").string()}) {
        SCOPED_TRACE(newPath);
        auto r = cmdtest::Run({KRX_BIN, "apply", patch_, old_, newPath});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, Message(KRX_SAME_FILE));
        EXPECT_EQ(fixture::ReadFile(old_), kOld);
    }
    fixture::WriteFile(old_, ToBytes("other"));
    const auto r = cmdtest::Run({KRX_BIN, "apply", patch_, old_, old_});
    EXPECT_EQ(r.err, Message(KRX_INCORRECT_OLD));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"link", "old", "p.krx"}));
}

TEST_F(KrxCli, ApplyTakesThePasswordFromAFile) {
    fixture::KrxFile f = fixture::LiteralPatch(kOld, kNew);
    f.passwordCrc = KRX_StringCrc("s3cret");
    fixture::Scramble(f, static_cast<std::uint8_t>(KRX_StringHash("s3cret")));
    f.WriteTo(patch_);

    auto r = cmdtest::Run({KRX_BIN, "apply", patch_, old_, new_});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "krx: Wrong password! (status 12)\n");
    r = cmdtest::Run({KRX_BIN, "apply", "--password-file", "-", patch_, old_, new_}, "s3cret\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fixture::ReadFile(new_), kNew);
}

TEST_F(KrxCli, UsageErrorsExitTwoWithOneLine) {
    const std::vector<std::vector<std::string>> calls = {
        {KRX_BIN},
        {KRX_BIN, "frobnicate"},
        {KRX_BIN, "apply", patch_, old_},
        {KRX_BIN, "apply", "--bogus", patch_, old_, new_},
        {KRX_BIN, "apply", patch_, old_, new_, "--password"},
        {KRX_BIN, "info"},
        {KRX_BIN, "crc"},
    };
    for (const auto& call : calls) {
        const auto r = cmdtest::Run(call);
        EXPECT_EQ(r.exitCode, 2) << call.back();
        EXPECT_FALSE(r.err.empty()) << call.back();
    }
}

TEST_F(KrxCli, HelpOnEveryCommand) {
    for (const char* command : {"apply", "info", "crc"}) {
        const auto r = cmdtest::Run({KRX_BIN, command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << command;
        EXPECT_NE(r.out.find(std::string("usage: krx ") + command), std::string::npos) << command;
    }
}

TEST_F(KrxCli, InfoShowsFieldsAndTexts) {
    auto r = cmdtest::Run({KRX_BIN, "info", patch_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* line : {"Version        1.50\n", "NewSize        32\n", "BlockSize      4\n",
                             "Label          Label \"quoted\"\n", "Password       no\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    r = cmdtest::Run({KRX_BIN, "info", "--json", patch_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"label\":\"Label \\\"quoted\\\"\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"comment\":\"line one\\u000aline two\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"NewSize\":32,"), std::string::npos) << r.out;

    r = cmdtest::Run({KRX_BIN, "info", old_});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is not a KRX patch file"), std::string::npos);
}

TEST_F(KrxCli, CrcPrintsEachFileAndFlagsUnreadableOnes) {
    fixture::WriteFile(dir_ / "nine", ToBytes("123456789"));
    const std::string nine = (dir_ / "nine").string(), missing = (dir_ / "missing").string();
    const auto r = cmdtest::Run({KRX_BIN, "crc", nine, missing});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "cbf43926  " + nine + "\n");
    EXPECT_NE(r.err.find(missing), std::string::npos);
}
