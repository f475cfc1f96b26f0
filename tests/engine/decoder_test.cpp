// The block decoder, seen through applies of hand-built patches. Every test
// runs twice: with OLD held in memory and with OLD streamed.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "file.h"
#include "krx.h"
#include "krx_fixture.h"
#include "old_input.h"
#include "old_paths.h"

using fixture::BitStream;
using fixture::Bytes;
using fixture::ToBytes;

namespace {

// Applies `patch` to `prev` and returns the status and what NEW holds.
struct Outcome {
    int16_t status;
    Bytes next;
};

Outcome Apply(const fixture::KrxFile& patch, const Bytes& prev) {
    fixture::TempDir dir;
    patch.WriteTo(dir / "p.krx");
    fixture::WriteFile(dir / "old", prev);
    const int16_t status =
        KRX_PatchFile((dir / "p.krx").c_str(), (dir / "old").c_str(), (dir / "new").c_str());
    std::error_code ec;
    return {status,
            std::filesystem::exists(dir / "new", ec) ? fixture::ReadFile(dir / "new") : Bytes{}};
}

class Decoder : public fixture::OldPathTest {};

INSTANTIATE_TEST_SUITE_P(, Decoder, fixture::kBothOldPaths, fixture::OldPathName);

}  // namespace

TEST_P(Decoder, OldTakesTheChosenPath) {
    fixture::TempDir dir;
    const Bytes prev = ToBytes("ABCDEFGH");
    fixture::WriteFile(dir / "old", prev);
    krx::File file = krx::File::Open((dir / "old").c_str(), "rb");
    ASSERT_TRUE(file);
    const krx::OldInput old = krx::OldInput::Load(file.get(), (dir / "old").c_str());
    EXPECT_EQ(old.InMemory(), GetParam() == fixture::OldPath::InMemory);
    EXPECT_EQ(old.Crc(), fixture::ReferenceCrc(prev));
}

TEST_P(Decoder, WorkedExample) {
    // The area 76 00 00 00 03 holds: kind 1 with bits 1 0 1 1, kind 2 with
    // offset 0, kind 3, and the final empty kind 0.
    fixture::KrxFile f =
        fixture::MakePatch(ToBytes("ABCDEFGH"), ToBytes("AxCDABCDyz"), {}, 4, ToBytes("xyz"));
    f.bitArea = {0x76, 0x00, 0x00, 0x00, 0x03};
    const Outcome out = Apply(f, ToBytes("ABCDEFGH"));
    EXPECT_EQ(out.status, KRX_OK);
    EXPECT_EQ(out.next, ToBytes("AxCDABCDyz"));
}

TEST_P(Decoder, CursorRules) {
    struct Case {
        const char* name;
        std::string prev, next;
        void (*records)(BitStream&);
        std::uint32_t blockCount;
        std::string literals;
        std::uint16_t blockSize;
    };
    const Case cases[] = {
        {"copy runs on from the start of OLD", "ABCDEFGH", "ABCDEFGH",
         [](BitStream& b) {
             b.Copy();
             b.Copy();
             b.Copy();
         },
         3, "", 4},
        {"copy after a literal goes on where OLD was last read", "ABCDEFGH", "ABxyCDEF",
         [](BitStream& b) {
             b.Copy();
             b.Literal();
             b.Copy();
             b.Copy();
         },
         4, "xy", 2},
        {"copy after a jump starts at offset + len", "ABCDEFGHIJ", "FGHI",
         [](BitStream& b) {
             b.Jump(5);
             b.Copy();
             b.Copy();
         },
         3, "", 2},
        {"all-keep replace equals copy and takes no literal", "ABCDEFGH", "ABCDxF",
         [](BitStream& b) {
             b.Replace({1, 1, 1, 1});
             b.Replace({0, 1});
             b.Copy();
         },
         3, "x", 4},
        {"records beyond NEW's size yield nothing", "ABCD", "ABC",
         [](BitStream& b) {
             b.Copy();
             b.Copy();
             b.Literal();
             b.Jump(1);
             b.Copy();
         },
         5, "", 4},
        {"block size 1", "ABC", "AzC",
         [](BitStream& b) {
             b.Copy();
             b.Literal();
             b.Jump(2);
             b.Copy();
         },
         4, "z", 1},
        {"block size 256", std::string(300, 'a'), std::string(256, 'a') + "bc",
         [](BitStream& b) {
             b.Copy();
             b.Literal();
             b.Copy();
         },
         3, "bc", 256},
    };
    for (const Case& c : cases) {
        BitStream bits;
        c.records(bits);
        const fixture::KrxFile f = fixture::MakePatch(
            ToBytes(c.prev), ToBytes(c.next), bits, c.blockCount, ToBytes(c.literals), c.blockSize);
        const Outcome out = Apply(f, ToBytes(c.prev));
        EXPECT_EQ(out.status, KRX_OK) << c.name;
        EXPECT_EQ(out.next, ToBytes(c.next)) << c.name;
    }
}

TEST_P(Decoder, JumpReachesTheWholeTwentyFourBitRange) {
    Bytes prev((1u << 24) + 4, 0);
    prev[(1u << 24) - 2] = 'Y';
    prev[(1u << 24) - 1] = 'Z';
    BitStream bits;
    bits.Jump((1u << 24) - 2);
    bits.Copy();
    const fixture::KrxFile f = fixture::MakePatch(prev, ToBytes("YZ"), bits, 2, {}, 2);
    const Outcome out = Apply(f, prev);
    EXPECT_EQ(out.status, KRX_OK);
    EXPECT_EQ(out.next, ToBytes("YZ"));
}

TEST_P(Decoder, ZeroBlocksLeaveNewEmpty) {
    fixture::KrxFile f = fixture::MakePatch(ToBytes("old"), {}, {}, 0, {});
    const Outcome out = Apply(f, ToBytes("old"));
    EXPECT_EQ(out.status, KRX_OK);
    EXPECT_TRUE(out.next.empty());
}

TEST_P(Decoder, ProtectedAreaDecodesLikeThePlainOne) {
    const Bytes prev = ToBytes("ABCDEFGH"), next = ToBytes("AxCDABCDyz");
    fixture::KrxFile f = fixture::MakePatch(prev, next, {}, 4, ToBytes("xyz"));
    f.bitArea = {0x76, 0x00, 0x00, 0x00, 0x03};
    const std::string password = "open sesame";
    f.passwordCrc = KRX_StringCrc(password.c_str());
    const auto key = static_cast<std::uint8_t>(KRX_StringHash(password.c_str()) & 0xFF);
    ASSERT_NE(key, 0);
    fixture::Scramble(f, key);

    KRX_SetPassword(password.c_str());
    const Outcome out = Apply(f, prev);
    EXPECT_EQ(out.status, KRX_OK);
    EXPECT_EQ(out.next, next);
    KRX_SetPassword("");
}

TEST_P(Decoder, RecordsBeyondTheBitAreaNeverReadPastIt) {
    // The area promises 1000 records but holds bits for four: the decoder
    // stops at the end of the area and the CRC check reports the damage.
    fixture::KrxFile f =
        fixture::MakePatch(ToBytes("ABCDEFGH"), ToBytes("ABCDEFGHABCDEFGH"), {}, 1000, {});
    f.bitArea = {0x00};
    const Outcome out = Apply(f, ToBytes("ABCDEFGH"));
    EXPECT_EQ(out.status, KRX_NEW_CORRUPTED);
}

namespace {

int calls = 0;
void CountCall() {
    ++calls;
}

// A patch of NewSize 266490 in blocks of 4: 66623 non-empty blocks plus the
// final empty one, all copies from an OLD of the same size.
fixture::KrxFile CopyAllPatch(const Bytes& data) {
    BitStream bits;
    for (int i = 0; i < 66624; ++i) bits.Copy();
    return fixture::MakePatch(data, data, bits, 66624, {});
}

}  // namespace

TEST_P(Decoder, ProgressCallbackCounts) {
    const Bytes data(266490, 'q');
    const fixture::KrxFile f = CopyAllPatch(data);
    ASSERT_EQ(f.blockCount, 66624u);
    struct Case {
        int16_t interval;
        int expected;
    };
    for (const Case c :
         {Case{100, 667}, Case{1, 66624}, Case{-1, 1}, Case{0, 66624}, Case{32767, 3}}) {
        calls = 0;
        KRX_SetProgress(CountCall, c.interval);
        const Outcome out = Apply(f, data);
        EXPECT_EQ(out.status, KRX_OK);
        EXPECT_EQ(calls, c.expected) << "interval " << c.interval;
    }
    calls = 0;
    KRX_SetProgress(nullptr, 100);
    EXPECT_EQ(Apply(f, data).status, KRX_OK);
    EXPECT_EQ(calls, 0);
}

TEST_P(Decoder, NoCallbackWithoutBlocks) {
    calls = 0;
    KRX_SetProgress(CountCall, 1);
    EXPECT_EQ(Apply(fixture::MakePatch(ToBytes("x"), {}, {}, 0, {}), ToBytes("x")).status, KRX_OK);
    EXPECT_EQ(calls, 0);
    KRX_SetProgress(nullptr, 100);
}

namespace {

// A patch of every kind of record in random order, and the NEW that a plain
// reading of the records gives: OLD's cursor moves on by each block read
// from it, a jump moves it first, a zero keep bit takes the next literal.
struct RandomPatch {
    fixture::KrxFile file;
    Bytes next;
};

RandomPatch MakeRandomPatch(const Bytes& prev, std::uint32_t newSize, std::uint16_t blockSize,
                            std::uint32_t seed) {
    std::mt19937 random(seed);
    const auto below = [&random](std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
    };
    BitStream bits;
    Bytes next, literals;
    std::uint32_t cursor = 0, blocks = 0;
    const auto left = [&] { return newSize - static_cast<std::uint32_t>(next.size()); };
    while (left() > 0) {
        const auto len = std::min<std::uint32_t>(blockSize, left());
        unsigned kind = below(4);
        // Reads stay inside OLD: a block that would run past it jumps back.
        if ((kind == 0 || kind == 1) && cursor + len > prev.size()) kind = 2;
        // Copies come in runs, as the encoder makes them.
        const std::uint32_t count = kind == 0 ? 1 + below(40) : 1;
        for (std::uint32_t k = 0; k < count && left() > 0; ++k, ++blocks) {
            const auto n = std::min<std::uint32_t>(blockSize, left());
            if ((kind == 0 || kind == 1) && cursor + n > prev.size()) break;
            bits.Put(kind >> 1);
            bits.Put(kind & 1u);
            if (kind == 2) {
                cursor = below(static_cast<std::uint32_t>(prev.size()) - n + 1);
                bits.Value(cursor, 24);
            }
            for (std::uint32_t j = 0; j < n; ++j) {
                std::uint8_t byte = kind == 3 ? 0 : prev[cursor + j];
                unsigned keep = kind == 3 ? 0 : 1;
                if (kind == 1) {
                    keep = below(2);
                    bits.Put(keep);
                }
                if (keep == 0) {
                    byte = static_cast<std::uint8_t>(below(256));
                    literals.push_back(byte);
                }
                next.push_back(byte);
            }
            if (kind != 3) cursor += n;
        }
    }
    bits.Copy();  // the final empty record
    return {fixture::MakePatch(prev, next, bits, blocks + 1, literals, blockSize), next};
}

}  // namespace

TEST_P(Decoder, RandomRecordsOfEverySizeRebuildTheirNew) {
    // Long bit areas, so that records are read from the middle of the area
    // and from its last 64 bits alike; block sizes around the largest
    // replace record read in one piece (55 bytes), and one NEW ending in a
    // short block for each.
    std::mt19937 random(7);
    Bytes prev(20000);
    for (std::uint8_t& byte : prev) byte = static_cast<std::uint8_t>(random());
    for (const int size : {1, 2, 4, 5, 8, 54, 55, 56, 64, 256}) {
        const auto blockSize = static_cast<std::uint16_t>(size);
        for (const std::uint32_t shortBy : {0u, 1u}) {
            const std::uint32_t newSize = 30u * blockSize + 2000 - shortBy;
            const RandomPatch patch =
                MakeRandomPatch(prev, newSize, blockSize, blockSize + shortBy);
            ASSERT_EQ(patch.next.size(), newSize);
            const Outcome out = Apply(patch.file, prev);
            EXPECT_EQ(out.status, KRX_OK) << "block size " << blockSize << ", short by " << shortBy;
            EXPECT_EQ(out.next, patch.next)
                << "block size " << blockSize << ", short by " << shortBy;
        }
    }
}
