// KRX_ReadHead: what it fills for each kind of file, and what it leaves alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "krx.h"
#include "krx_fixture.h"

namespace {

// A literal patch from "old" to "new!". Block count 2 matches ceil(4 / 4) + 1, the relation
// between NEW's size, block size and count that the encoder tests check.
fixture::KrxFile SamplePatch() {
    fixture::KrxFile f = fixture::LiteralPatch(fixture::ToBytes("old"), fixture::ToBytes("new!"));
    f.label = "Fix pack";
    f.name1 = "VTRLMD00.DLL";
    f.name2 = "VTRLMD00.DLL";
    f.comment = "A comment";
    f.oldCrc = 0x11223344;
    f.blockSize = 4;
    f.blockCount = 2;
    f.passwordCrc = 0;
    return f;
}

// Zeroed first so that padding also compares equal under memcmp. Each text field then holds a
// marker, so a test can tell a field left alone from one that was written.
KrxHeaderInfo Poisoned() {
    KrxHeaderInfo info;
    std::memset(&info, 0, sizeof info);
    std::strcpy(info.Label, "earlier label");
    std::strcpy(info.Name1, "earlier name1");
    std::strcpy(info.Name2, "earlier name2");
    std::strcpy(info.Comment, "earlier comment");
    return info;
}

template <std::size_t N>
bool Terminated(const char (&field)[N]) {
    return std::memchr(field, '\0', N) != nullptr;
}

}  // namespace

TEST(ReadHead, FillsEverythingForASupportedFile) {
    fixture::TempDir dir;
    fixture::KrxFile f = SamplePatch();
    f.passwordCrc = KRX_StringCrc("secret");
    f.WriteTo(dir / "p.krx");

    KrxHeaderInfo info = Poisoned();
    ASSERT_EQ(KRX_ReadHead((dir / "p.krx").c_str(), &info), 1);
    EXPECT_STREQ(info.Version, "1.50");
    EXPECT_STREQ(info.Label, "Fix pack");
    EXPECT_STREQ(info.Name1, "VTRLMD00.DLL");
    EXPECT_STREQ(info.Name2, "VTRLMD00.DLL");
    EXPECT_STREQ(info.Comment, "A comment");
    EXPECT_EQ(info.OldCrc, 0x11223344u);
    EXPECT_EQ(info.BlockSize, 4);
    EXPECT_EQ(info.BlockCount, 2u);
    EXPECT_EQ(info.HasPassword, 1);
}

TEST(ReadHead, OtherVersionFillsNumbersButKeepsTheTexts) {
    fixture::TempDir dir;
    fixture::KrxFile f = SamplePatch();
    f.version = {'1', '.', '4', '0', '\0', '\0'};
    f.WriteTo(dir / "p.krx");

    KrxHeaderInfo info = Poisoned();
    // A version other than "1.50" gives -2: Version and the numeric fields are filled, while the
    // texts keep their earlier values.
    ASSERT_EQ(KRX_ReadHead((dir / "p.krx").c_str(), &info), -2);
    EXPECT_STREQ(info.Version, "1.40");
    EXPECT_EQ(info.OldCrc, 0x11223344u);
    EXPECT_EQ(info.BlockCount, 2u);
    EXPECT_EQ(info.HasPassword, 0);
    EXPECT_STREQ(info.Label, "earlier label");
    EXPECT_STREQ(info.Comment, "earlier comment");
}

TEST(ReadHead, VersionFieldWithoutNulIsCutAtSixCharacters) {
    fixture::TempDir dir;
    fixture::KrxFile f = SamplePatch();
    // Six version characters with no NUL still read back terminated, as "1.5000".
    f.version = {'1', '.', '5', '0', '0', '0'};
    f.WriteTo(dir / "p.krx");
    KrxHeaderInfo info = Poisoned();
    ASSERT_EQ(KRX_ReadHead((dir / "p.krx").c_str(), &info), -2);
    EXPECT_STREQ(info.Version, "1.5000");
}

TEST(ReadHead, MagicIsMatchedWithoutRegardToCaseOnlyHere) {
    fixture::TempDir dir;
    fixture::KrxFile f = SamplePatch();
    f.magic = {'k', 'r', 'x', '\0'};
    f.WriteTo(dir / "p.krx");
    KrxHeaderInfo info = Poisoned();
    // ReadHead accepts the lowercase magic, while KRX_PatchFile refuses the same file as invalid.
    EXPECT_EQ(KRX_ReadHead((dir / "p.krx").c_str(), &info), 1);
    EXPECT_EQ(KRX_PatchFile((dir / "p.krx").c_str(), (dir / "old").c_str(), (dir / "new").c_str()),
              KRX_INVALID_KRX);
}

TEST(ReadHead, RefusalsLeaveTheRecordUntouched) {
    fixture::TempDir dir;
    fixture::KrxFile f = SamplePatch();
    f.magic = {'K', 'R', 'Y', '\0'};
    f.WriteTo(dir / "wrong-magic");
    // 200 bytes with no NUL anywhere.
    fixture::WriteFile(dir / "no-nul", fixture::Bytes(200, 'K'));

    struct Case {
        std::string path;
        int16_t result;
    };
    // A missing file gives 0, and a wrong magic or a file without a NUL gives -1. In each case not
    // a byte of the record changes.
    for (const Case& c :
         {Case{(dir / "missing").string(), 0}, Case{(dir / "wrong-magic").string(), -1},
          Case{(dir / "no-nul").string(), -1}}) {
        KrxHeaderInfo info = Poisoned();
        const KrxHeaderInfo before = info;
        EXPECT_EQ(KRX_ReadHead(c.path.c_str(), &info), c.result) << c.path;
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << c.path;
    }
}

TEST(ReadHead, LongCommentIsCutButTheRestIsSkipped) {
    fixture::TempDir dir;
    fixture::KrxFile f = SamplePatch();
    f.comment = std::string(3000, 'c');
    f.WriteTo(dir / "p.krx");
    KrxHeaderInfo info = Poisoned();
    // The 3000-character comment is cut to 2047 characters and the read still succeeds.
    ASSERT_EQ(KRX_ReadHead((dir / "p.krx").c_str(), &info), 1);
    EXPECT_EQ(std::strlen(info.Comment), 2047u);
}

TEST(ReadHead, LeavesTheLastStatusAlone) {
    fixture::TempDir dir;
    SamplePatch().WriteTo(dir / "p.krx");
    // The failed apply sets the status text, which ReadHead must then leave in place.
    ASSERT_EQ(KRX_PatchFile((dir / "missing.krx").c_str(), "a", "b"), KRX_CANT_OPEN_KRX);
    KrxHeaderInfo info;
    KRX_ReadHead((dir / "p.krx").c_str(), &info);
    EXPECT_STREQ(KRX_LastErrorText(), "Can't open KRX file!");
}

TEST(ReadHead, FileEndingInsideTheTextsTerminatesEveryText) {
    // The sample's texts follow the 128-byte header: Label "Fix pack" (8),
    // Name1 and Name2 "VTRLMD00.DLL" (12 each), Comment "A comment" (9).
    struct Case {
        std::size_t textBytes;  // bytes of the texts left in the file
        const char* label;
        const char* name1;
        const char* name2;
        const char* comment;
    };
    const Case cases[] = {
        {0, "", "", "", ""},
        {3, "Fix", "", "", ""},
        {8 + 5, "Fix pack", "VTRLM", "", ""},
        {8 + 12 + 12 + 4, "Fix pack", "VTRLMD00.DLL", "VTRLMD00.DLL", "A co"},
    };
    fixture::TempDir dir;
    for (const Case& c : cases) {
        // Cutting the laid-out file at 128 + textBytes ends it that many bytes into the texts.
        // With 13, the 8-byte label is whole and Name1 gets 5 bytes, "VTRLM".
        fixture::Bytes bytes = SamplePatch().Layout();
        bytes.resize(128 + c.textBytes);
        fixture::WriteFile(dir / "p.krx", bytes);

        KrxHeaderInfo info;
        // Filled with 0xFF, so any field ReadHead leaves unterminated holds no NUL and Terminated
        // catches it.
        std::memset(&info, 0xFF, sizeof info);
        ASSERT_EQ(KRX_ReadHead((dir / "p.krx").c_str(), &info), 1) << c.textBytes;
        ASSERT_TRUE(Terminated(info.Version) && Terminated(info.Label) && Terminated(info.Name1) &&
                    Terminated(info.Name2) && Terminated(info.Comment))
            << c.textBytes;
        EXPECT_STREQ(info.Version, "1.50") << c.textBytes;
        EXPECT_STREQ(info.Label, c.label) << c.textBytes;
        EXPECT_STREQ(info.Name1, c.name1) << c.textBytes;
        EXPECT_STREQ(info.Name2, c.name2) << c.textBytes;
        EXPECT_STREQ(info.Comment, c.comment) << c.textBytes;
    }
}
