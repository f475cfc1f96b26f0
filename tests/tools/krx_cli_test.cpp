#include <gtest/gtest.h>

#include "krx.h"
#include "krx_fixture.h"
#include "run_command.h"


using fixture::ToBytes;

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
