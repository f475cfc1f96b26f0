// The encoder: every patch it writes is applied by KRX_PatchFile and must
// give NEW back byte for byte, its header must obey the layout relations,
// and the block choice must be as compact as the format allows on cases
// where the best choice is known.
#include <gtest/gtest.h>
#include <utime.h>

#include <random>
#include <string>

#include "encoder.h"
#include "format.h"
#include "krx.h"
#include "krx_fixture.h"
#include "pair_kinds.h"

using fixture::Bytes;
using namespace pairs;
namespace fs = std::filesystem;

namespace {

// What a walk over the records finds, read independently of the engine.
struct RecordWalk {
    std::uint64_t bits = 0;
    std::uint64_t literals = 0;
    std::uint64_t produced = 0;
    std::uint64_t jumps = 0;
    bool endsWithEmptyCopy = false;
};

RecordWalk WalkRecords(const krx::KrxHeader& h, const Bytes& bitArea) {
    RecordWalk w;
    auto bit = [&] {
        const unsigned b = (bitArea.at(w.bits / 8) >> (w.bits % 8)) & 1u;
        ++w.bits;
        return b;
    };
    for (std::uint32_t i = 0; i < h.BlockCount; ++i) {
        const std::uint64_t len = std::min<std::uint64_t>(h.BlockSize, h.NewSize - w.produced);
        const unsigned kind = bit() << 1 | bit();
        if (kind == 1) {
            for (std::uint64_t j = 0; j < len; ++j) w.literals += bit() == 0;
        } else if (kind == 2) {
            w.bits += 24;
            ++w.jumps;
        } else if (kind == 3) {
            w.literals += len;
        }
        w.produced += len;
        w.endsWithEmptyCopy = kind == 0 && len == 0;
    }
    return w;
}

struct Made {
    krx::KrxHeader header;
    RecordWalk walk;
    Bytes file;
};

class EncoderTest : public ::testing::Test {
  protected:
    void SetUp() override { KRX_SetPassword(""); }

    // Makes the patch, checks the layout relations, applies it with the
    // engine and compares the result with NEW.
    Made RoundTrip(const Bytes& prev, const Bytes& next, KrxMakeOptions options = {}) {
        options.StructSize = sizeof options;
        fixture::WriteFile(old_, prev);
        fixture::WriteFile(new_, next);
        utimbuf times{1111111111, 1222222222};
        utime(new_.c_str(), &times);
        fs::remove(out_);
        const int16_t made = KRX_MakePatch(old_.c_str(), new_.c_str(), patch_.c_str(), &options);
        EXPECT_EQ(made, KRX_MAKE_OK) << KRX_MakeErrorText(made);
        Made m{};
        m.file = fixture::ReadFile(patch_);
        if (made != KRX_MAKE_OK || m.file.size() < krx::kHeaderSize) return m;

        m.header = krx::DecodeHeader(
            std::span<const std::uint8_t, krx::kHeaderSize>(m.file.data(), krx::kHeaderSize));
        const krx::KrxHeader& h = m.header;
        const std::string password = options.Password ? options.Password : "";
        const std::uint64_t bitStart = krx::kHeaderSize + h.TextsSize();
        EXPECT_EQ(h.LiteralOffset, bitStart + h.BitAreaSize);
        Bytes bits(m.file.begin() + static_cast<std::ptrdiff_t>(bitStart),
                   m.file.begin() + static_cast<std::ptrdiff_t>(h.LiteralOffset));
        const auto key = static_cast<std::uint8_t>(KRX_StringHash(password.c_str()));
        for (auto& b : bits) b ^= key;
        m.walk = WalkRecords(h, bits);
        EXPECT_EQ(h.BitAreaSize, (m.walk.bits + 7) / 8);
        EXPECT_EQ(m.file.size() - h.LiteralOffset, m.walk.literals);
        EXPECT_EQ(m.walk.produced, next.size());
        EXPECT_TRUE(m.walk.endsWithEmptyCopy);
        EXPECT_EQ(h.BlockCount, (next.size() + h.BlockSize - 1) / h.BlockSize + 1);
        if (m.walk.bits % 8 != 0) {
            EXPECT_EQ(bits.back() >> (m.walk.bits % 8), 0);
        }

        EXPECT_EQ(h.OldCrc, fixture::ReferenceCrc(prev));
        EXPECT_EQ(h.NewCrc, fixture::ReferenceCrc(next));
        EXPECT_EQ(h.NewSize, next.size());
        EXPECT_EQ(h.PasswordCrc, KRX_StringCrc(password.c_str()));

        KRX_SetPassword(password.c_str());
        EXPECT_EQ(KRX_PatchFile(patch_.c_str(), old_.c_str(), out_.c_str()), KRX_OK)
            << KRX_LastErrorText();
        EXPECT_EQ(fixture::ReadFile(out_), next);
        return m;
    }

    fixture::TempDir dir_;
    fs::path old_ = dir_ / "old.bin", new_ = dir_ / "NEW.DLL", patch_ = dir_ / "p.krx",
             out_ = dir_ / "out.bin";
};

TEST_F(EncoderTest, RoundTripsEveryPairAtSampleBlockSizes) {
    for (const Pair& pair : Pairs()) {
        for (int blockSize : {1, 2, 3, 4, 5, 8, 13, 64, 255, 256}) {
            SCOPED_TRACE(std::string(pair.name) + ", block size " + std::to_string(blockSize));
            KrxMakeOptions options{};
            options.StructSize = sizeof options;
            options.BlockSize = static_cast<std::uint16_t>(blockSize);
            const Made m = RoundTrip(pair.old, pair.neu, options);
            EXPECT_EQ(m.header.BlockSize, blockSize);
        }
    }
}

TEST_F(EncoderTest, RoundTripsEveryBlockSize) {
    const Bytes base = Words(3000, 11);
    const Bytes next = Scatter(Insert(Erase(base, 700, 50), 2000, Random(9, 12)), 97, 13);
    for (unsigned blockSize = 1; blockSize <= 256; ++blockSize) {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        KrxMakeOptions options{};
        options.StructSize = sizeof options;
        options.BlockSize = static_cast<std::uint16_t>(blockSize);
        RoundTrip(base, next, options);
    }
}

TEST_F(EncoderTest, RoundTripsWithPassword) {
    // Several passwords, so that different key bytes scramble the bit area.
    for (const char* password : {"secret", "Tr3vik!", "\xC3\xA9t\xC3\xA9", "x"}) {
        for (const Pair& pair : Pairs()) {
            SCOPED_TRACE(std::string(pair.name) + ", password " + password);
            KrxMakeOptions options{};
            options.StructSize = sizeof options;
            options.Password = password;
            const Made m = RoundTrip(pair.old, pair.neu, options);
            EXPECT_NE(m.header.PasswordCrc, 0u);
        }
    }
}

TEST_F(EncoderTest, ProtectedPatchNeedsItsPassword) {
    const Pair pair = Pairs()[5];
    KrxMakeOptions options{};
    options.StructSize = sizeof options;
    options.Password = "secret";
    RoundTrip(pair.old, pair.neu, options);
    fs::remove(out_);
    KRX_SetPassword("Secret");
    EXPECT_EQ(KRX_PatchFile(patch_.c_str(), old_.c_str(), out_.c_str()), KRX_WRONG_PASSWORD);
}

TEST_F(EncoderTest, HeaderCarriesNamesTextsTimesAndCreator) {
    KrxMakeOptions options{};
    options.StructSize = sizeof options;
    options.Label = "Vantrel 1.5.1";
    options.Comment = "fixes the loader";
    const Made m = RoundTrip(Random(100, 1), Random(90, 2), options);
    KrxHeaderInfo info{};
    ASSERT_EQ(KRX_ReadHead(patch_.c_str(), &info), 1);
    EXPECT_STREQ(info.Name1, "NEW.DLL");
    EXPECT_STREQ(info.Name2, "NEW.DLL");
    EXPECT_STREQ(info.Label, "Vantrel 1.5.1");
    EXPECT_STREQ(info.Comment, "fixes the loader");
    EXPECT_EQ(info.HasPassword, 0);
    EXPECT_EQ(m.header.NewAccessTime, 1111111111u);
    EXPECT_EQ(m.header.NewWriteTime, 1222222222u);
    EXPECT_EQ(m.header.SpareTime, 0u);
    EXPECT_EQ(m.header.Aux1 | m.header.Aux2 | m.header.Aux3 | m.header.AuxByte, 0u);
    EXPECT_EQ(std::string(m.header.CreatorText), std::string("libkrx ") + TREVIK_VERSION);
}

TEST_F(EncoderTest, NameOptionReplacesNewsFileName) {
    KrxMakeOptions options{};
    options.StructSize = sizeof options;
    options.Name = "VANTREL.EXE";
    RoundTrip(Random(100, 1), Random(90, 2), options);
    KrxHeaderInfo info{};
    ASSERT_EQ(KRX_ReadHead(patch_.c_str(), &info), 1);
    EXPECT_STREQ(info.Name1, "VANTREL.EXE");
    EXPECT_STREQ(info.Name2, "VANTREL.EXE");
}

TEST_F(EncoderTest, DefaultsWithoutOptions) {
    fixture::WriteFile(old_, Random(64, 1));
    fixture::WriteFile(new_, Random(64, 2));
    ASSERT_EQ(KRX_MakePatch(old_.c_str(), new_.c_str(), patch_.c_str(), nullptr), KRX_MAKE_OK);
    KrxHeaderInfo info{};
    ASSERT_EQ(KRX_ReadHead(patch_.c_str(), &info), 1);
    EXPECT_EQ(info.BlockSize, 4);
    EXPECT_EQ(info.HasPassword, 0);
    EXPECT_STREQ(info.Label, "");
    EXPECT_STREQ(info.Comment, "");
}

// Cases whose cheapest encoding is known exactly.
TEST_F(EncoderTest, IdenticalFilesAreAllCopies) {
    const Bytes data = Random(10000, 1);
    const Made m = RoundTrip(data, data);
    EXPECT_EQ(m.walk.bits, 2u * m.header.BlockCount);
    EXPECT_EQ(m.walk.literals, 0u);
}

TEST_F(EncoderTest, OneChangedByteCostsOneReplacement) {
    Bytes next = Random(10000, 1);
    const Bytes prev = next;
    next[5001] ^= 0xFF;
    const Made m = RoundTrip(prev, next);
    EXPECT_EQ(m.walk.literals, 1u);
    EXPECT_EQ(m.walk.bits, 2u * m.header.BlockCount + 4);  // one kind-1 block of 4 bytes
}

TEST_F(EncoderTest, InsertedBlockNeedsNoJump) {
    // A literal block keeps the OLD cursor still, which realigns OLD with
    // NEW after an insertion of whole blocks.
    const Bytes prev = Random(10000, 1);
    const Made m = RoundTrip(prev, Insert(prev, 4000, {1, 2, 3, 4}));
    EXPECT_EQ(m.walk.literals, 4u);
    EXPECT_EQ(m.walk.jumps, 0u);
    EXPECT_EQ(m.walk.bits, 2u * m.header.BlockCount);
}

TEST_F(EncoderTest, InsertionsAndDeletionsCostAFewBlocks) {
    const Bytes prev = Random(20000, 1);
    const Bytes next = Erase(Insert(prev, 7001, {0xAB, 0xCD, 0xEF}), 15003, 777);
    const Made m = RoundTrip(prev, next);
    EXPECT_LE(m.walk.jumps, 2u);
    EXPECT_LE(m.walk.literals, 8u);
}

TEST_F(EncoderTest, ShiftedAddressesStayOnTheirDiagonal) {
    // Every 16 bytes an address differs in a byte or two: kind-1 blocks on
    // the unmoved OLD cursor, replacing exactly the bytes that differ.
    const Bytes prev = WithAddresses(20000, 6, 0);
    const Bytes next = WithAddresses(20000, 6, 0x40);
    std::uint64_t differing = 0;
    for (std::size_t i = 0; i < prev.size(); ++i) differing += prev[i] != next[i];
    const Made m = RoundTrip(prev, next);
    EXPECT_EQ(m.walk.jumps, 0u);
    EXPECT_EQ(m.walk.literals, differing);
}

// A table of 24-byte relocations, as a rebuilt program has: every place
// moved by 0x1000 and every pointer by 0x10. A record's new place is another
// record's old one, so a cursor 512 records off copies the places and the
// record type exactly and replaces the pointers with bytes unrelated to them.
// Lined up as the bytes before the table were, a record differs only where
// its two addresses moved, the same way record after record, which is what
// the compact form codes in a few bits.
Bytes Relocations(std::uint32_t placeMoved, std::uint32_t pointerMoved) {
    Bytes table;
    std::mt19937 gen(7);
    for (std::uint32_t i = 0; i < 3000; ++i) {
        const std::uint64_t fields[] = {0x440000u + 8 * i + placeMoved, 8,
                                        0x40000u + gen() % 0x80000 + pointerMoved};
        for (const std::uint64_t field : fields) {
            for (int k = 0; k < 8; ++k) table.push_back(static_cast<std::uint8_t>(field >> 8 * k));
        }
    }
    return table;
}

TEST_F(EncoderTest, ATableOfRecordsIsLinedUpAsTheBytesBeforeIt) {
    // Before the table, bytes that all changed: by the table the cursor
    // that replaced them costs more than one that held still, and must be
    // found again.
    const Bytes head = Random(4096, 3), table = Relocations(0, 0),
                moved = Relocations(0x1000, 0x10);
    Bytes prev = head, next = head;
    const Bytes changedBefore = Random(64, 4), changedAfter = Random(64, 5);
    prev.insert(prev.end(), changedBefore.begin(), changedBefore.end());
    next.insert(next.end(), changedAfter.begin(), changedAfter.end());
    prev.insert(prev.end(), table.begin(), table.end());
    next.insert(next.end(), moved.begin(), moved.end());
    // The bytes that differ, record by record, with the table lined up.
    std::uint64_t differing = 0;
    for (std::size_t i = 0; i < table.size(); ++i) differing += table[i] != moved[i];
    const Made m = RoundTrip(prev, next);
    EXPECT_LE(m.walk.literals, differing + changedAfter.size());
}

TEST_F(EncoderTest, MovedRangeIsFoundByJumps) {
    const Bytes prev = Random(30000, 1);
    const Bytes next = Move(prev, 2000, 5000, 20000);
    const Made m = RoundTrip(prev, next);
    EXPECT_LE(m.walk.jumps, 4u);
    EXPECT_LE(m.walk.literals, 16u);
}

TEST_F(EncoderTest, OldBeyondSixteenMebibytes) {
    // Past 16 MiB no jump can reach: changes there must be said by cursor
    // continuation, replacements and literals, and still rebuild NEW.
    const std::size_t size = (17u << 20) + 12345;
    Bytes prev = Random(size, 21);
    Bytes next = prev;
    next[(16u << 20) + 100] ^= 1;  // a replacement past the limit
    next = Insert(next, (16u << 20) + 5000, {1, 2, 3, 4, 5, 6, 7, 8});  // whole blocks inserted
    next = Erase(next, 1000, 3);                                        // a jump early in OLD
    const Made m = RoundTrip(prev, next);
    EXPECT_LE(m.walk.literals, 64u);
}

TEST_F(EncoderTest, LeavesApplyStateAlone) {
    KRX_SetPassword("kept");
    fixture::WriteFile(old_, Random(64, 1));
    fixture::WriteFile(new_, Random(64, 2));
    ASSERT_EQ(KRX_PatchFile((dir_ / "missing.krx").c_str(), old_.c_str(), out_.c_str()),
              KRX_CANT_OPEN_KRX);
    KrxMakeOptions options{};
    options.StructSize = sizeof options;
    options.Password = "other";
    ASSERT_EQ(KRX_MakePatch(old_.c_str(), new_.c_str(), patch_.c_str(), &options), KRX_MAKE_OK);
    EXPECT_STREQ(KRX_LastErrorText(), "Can't open KRX file!");
    // The engine's password is still the one set before.
    EXPECT_EQ(KRX_PatchFile(patch_.c_str(), old_.c_str(), out_.c_str()), KRX_WRONG_PASSWORD);
}

TEST_F(EncoderTest, ReportsProgressUpToTheWhole) {
    const Bytes data = Random(1 << 20, 3);
    fixture::WriteFile(old_, data);
    fixture::WriteFile(new_, data);
    struct Seen {
        std::uint64_t last = 0, total = 0, calls = 0;
        bool ordered = true;
    } seen;
    KrxMakeOptions options{};
    options.StructSize = sizeof options;
    options.Progress = [](std::uint64_t done, std::uint64_t total, void* context) {
        auto& s = *static_cast<Seen*>(context);
        s.ordered = s.ordered && done >= s.last && done <= total;
        s.last = done;
        s.total = total;
        ++s.calls;
    };
    options.ProgressContext = &seen;
    ASSERT_EQ(KRX_MakePatch(old_.c_str(), new_.c_str(), patch_.c_str(), &options), KRX_MAKE_OK);
    EXPECT_GT(seen.calls, 2u);
    EXPECT_TRUE(seen.ordered);
    EXPECT_EQ(seen.last, data.size());
    EXPECT_EQ(seen.total, data.size());
}

}  // namespace
