// KRX_ReadPatchInfo and KRX_ReadPatchInfoFromMemory: every header field, from
// a file or from memory, into a record that fills only as far as the
// caller's StructSize reaches.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "krx.h"
#include "krx_fixture.h"

namespace fs = std::filesystem;

namespace {

// A header with a distinct value in every field.
fixture::KrxFile EveryFieldSet() {
    fixture::KrxFile f;
    f.oldCrc = 0x11111111;
    f.newCrc = 0x22222222;
    f.newSize = 333;
    f.accessTime = 444;
    f.spareTime = 555;
    f.writeTime = 666;
    f.aux1 = 0x77777777;
    f.aux2 = 0x88888888;
    f.aux3 = 0x99999999;
    f.auxByte = 0xAB;
    f.blockSize = 16;
    f.blockCount = 17;
    f.passwordCrc = 0x12345678;
    f.creator = "Trevik krx diff 9.8.7";
    f.label = "label";
    f.name1 = "NAME1.DLL";
    f.name2 = "NAME2";
    f.comment = "a comment";
    // A 5-byte bit area and 7 literal bytes give BitAreaSize and LiteralOffset real sizes to
    // derive from.
    f.bitArea = fixture::Bytes(5, 0);
    f.literals = fixture::Bytes(7, 'x');
    return f;
}

void ExpectEveryField(const KrxPatchInfo& info, const fixture::KrxFile& f) {
    EXPECT_EQ(info.OldCrc, f.oldCrc);
    EXPECT_EQ(info.NewCrc, f.newCrc);
    EXPECT_EQ(info.NewSize, f.newSize);
    EXPECT_EQ(info.NewAccessTime, f.accessTime);
    EXPECT_EQ(info.NewWriteTime, f.writeTime);
    EXPECT_EQ(info.BlockCount, f.blockCount);
    // Both derived values are worked from the layout: the bit area is 5 bytes, and the literals
    // start after 128 header bytes, texts of 5 + 9 + 5 + 9 bytes and that bit area, 161 in all.
    EXPECT_EQ(info.BitAreaSize, 5u);
    EXPECT_EQ(info.LiteralOffset, 128u + 5 + 9 + 5 + 9 + 5);
    EXPECT_EQ(info.BlockSize, f.blockSize);
    EXPECT_EQ(info.HasPassword, 1);
    EXPECT_EQ(info.SpareTime, f.spareTime);
    EXPECT_EQ(info.PasswordCrc, f.passwordCrc);
    EXPECT_EQ(info.Aux1, f.aux1);
    EXPECT_EQ(info.Aux2, f.aux2);
    EXPECT_EQ(info.Aux3, f.aux3);
    EXPECT_EQ(info.CommentLen, 9);
    EXPECT_EQ(info.LabelLen, 5);
    EXPECT_EQ(info.Name1Len, 9);
    EXPECT_EQ(info.Name2Len, 5);
    EXPECT_EQ(info.AuxByte, f.auxByte);
    // These compare as C strings, so each must end at a zero byte of the header's padding.
    EXPECT_STREQ(info.Magic, "KRX");
    EXPECT_STREQ(info.Version, "1.50");
    EXPECT_STREQ(info.CreatorText, "Trevik krx diff 9.8.7");
}

}  // namespace

TEST(PatchInfo, ReadsEveryFieldFromAFileAndFromMemory) {
    const fixture::KrxFile f = EveryFieldSet();
    // Layout and WriteTo give the same bytes, so both readers see one image and must agree field
    // by field.
    const fixture::Bytes bytes = f.Layout();
    fixture::TempDir dir;
    f.WriteTo(dir / "p.krx");

    KrxPatchInfo fromFile{}, fromMemory{};
    fromFile.StructSize = fromMemory.StructSize = sizeof(KrxPatchInfo);
    ASSERT_EQ(KRX_ReadPatchInfo((dir / "p.krx").c_str(), &fromFile), 1);
    ASSERT_EQ(KRX_ReadPatchInfoFromMemory(bytes.data(), bytes.size(), &fromMemory), 1);
    ExpectEveryField(fromFile, f);
    ExpectEveryField(fromMemory, f);
}

// A caller built against the first, shorter record gets that much and not
// one byte more.
TEST(PatchInfo, FillsOnlyAsFarAsStructSizeReaches) {
    const fixture::Bytes bytes = EveryFieldSet().Layout();
    KrxPatchInfo info;
    // Filling with 0xEE marks every byte, so a member past StructSize that still reads 0xEE after
    // the call was left untouched.
    std::memset(&info, 0xEE, sizeof info);
    // StructSize ends just before SpareTime, so NewSize and HasPassword lie inside the filled
    // part, while SpareTime and Magic lie at or beyond its end.
    info.StructSize = offsetof(KrxPatchInfo, SpareTime);
    ASSERT_EQ(KRX_ReadPatchInfoFromMemory(bytes.data(), bytes.size(), &info), 1);
    // The reader must leave the caller's shorter StructSize as it was.
    EXPECT_EQ(info.StructSize, offsetof(KrxPatchInfo, SpareTime));
    EXPECT_EQ(info.NewSize, 333u);
    EXPECT_EQ(info.HasPassword, 1);
    EXPECT_EQ(info.SpareTime, 0xEEEEEEEEu);
    EXPECT_EQ(info.Magic[0], '\xEE');
}

TEST(PatchInfo, ReportsOtherFilesAsTheHeaderReaderDoes) {
    fixture::KrxFile other = EveryFieldSet();
    other.version = {'1', '.', '4', '0', '\0', '\0'};
    fixture::KrxFile lower = EveryFieldSet();
    lower.magic = {'k', 'r', 'x', '\0'};
    const fixture::Bytes full = EveryFieldSet().Layout();
    // Each case pairs an input with its expected result: -2 for the right magic with another
    // version, -1 when no magic is found, and 1 for the lower-case magic and for a header shorter
    // than 128 bytes.
    const struct Case {
        const char* what;
        fixture::Bytes bytes;
        int16_t result;
    } cases[] = {
        {"another version", other.Layout(), -2},
        {"the magic in lower case", lower.Layout(), 1},
        {"no magic", fixture::ToBytes("MZ not a patch"), -1},
        {"nothing at all", {}, -1},
        {"a header cut short", fixture::Bytes(full.begin(), full.begin() + 20), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KrxPatchInfo info{};
        info.StructSize = sizeof info;
        EXPECT_EQ(KRX_ReadPatchInfoFromMemory(c.bytes.data(), c.bytes.size(), &info), c.result);
    }
    // A cut-short header reads as if padded with zero bytes.
    KrxPatchInfo cut{};
    cut.StructSize = sizeof cut;
    // Only 20 bytes are passed, so the old CRC at offset 11 lies inside them and the new CRC at
    // offset 32 does not, which leaves it reading as zero.
    KRX_ReadPatchInfoFromMemory(full.data(), 20, &cut);
    EXPECT_EQ(cut.OldCrc, 0x11111111u);
    EXPECT_EQ(cut.NewCrc, 0u);
    // A path that cannot be opened gives 0, which is distinct from the -1 for bytes without magic.
    EXPECT_EQ(KRX_ReadPatchInfo("/nonexistent/p.krx", &cut), 0);
}
