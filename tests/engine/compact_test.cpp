// The compact form: expanding gives the KRX file back byte for byte on every
// kind of pair and block size the encoder meets, a wrong or missing OLD is
// refused (or gives the header alone, for the kit), and damaged input is
// refused cleanly.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "compact.h"
#include "compact_mixer.h"
#include "compact_model.h"
#include "crc.h"
#include "encoder.h"
#include "format.h"
#include "krx.h"
#include "krx_fixture.h"
#include "pair_kinds.h"
#include "range_coder.h"

using fixture::Bytes;
using namespace pairs;

namespace {

Bytes Encode(const Bytes& prev, const Bytes& next, std::uint16_t blockSize,
             const std::string& password = "") {
    krx::EncodeSettings settings;
    settings.blockSize = blockSize;
    settings.password = password;
    settings.name = "FILE.DLL";
    Bytes image;
    EXPECT_EQ(krx::EncodePatch(prev, next, settings, image), KRX_MAKE_OK);
    return image;
}

// Compacts, checks the form chosen (unless none is given), expands, and
// compares, the header and texts alone coming out without OLD as they are;
// into compact, the compact patch.
void ExpectRoundTrip(const Bytes& prev, const Bytes& krxFile, std::optional<krx::CompactForm> form,
                     Bytes& compact) {
    ASSERT_EQ(krx::CompactPatch(prev, krxFile, compact), KRX_OK);
    const auto summary = krx::SummarizeCompact(compact);
    ASSERT_TRUE(summary);
    if (form) {
        EXPECT_EQ(summary->form == krx::CompactForm::Whole, form == krx::CompactForm::Whole);
    }
    EXPECT_EQ(summary->krxSize, krxFile.size());
    const auto head = krx::CompactHead(compact);
    ASSERT_TRUE(head);
    EXPECT_TRUE(std::ranges::equal(*head, std::span(krxFile).first(head->size())));
    Bytes back;
    ASSERT_EQ(krx::ExpandPatch(prev, compact, back), KRX_OK);
    EXPECT_EQ(back, krxFile);
}

void ExpectRoundTrip(const Bytes& prev, const Bytes& krxFile,
                     std::optional<krx::CompactForm> form) {
    Bytes compact;
    ExpectRoundTrip(prev, krxFile, form, compact);
}

TEST(Compact, RoundTripsEveryPairAtSampleBlockSizes) {
    for (const Pair& pair : Pairs()) {
        for (const int blockSize : {1, 3, 4, 8, 64, 256}) {
            SCOPED_TRACE(std::string(pair.name) + ", block size " + std::to_string(blockSize));
            ExpectRoundTrip(pair.old,
                            Encode(pair.old, pair.neu, static_cast<std::uint16_t>(blockSize)),
                            krx::CompactForm::Modelled);
        }
    }
}

// The streams cannot stand for a scrambled bit area, nor for files laid out
// otherwise than the encoder lays them out; the body is then kept whole.
TEST(Compact, KeepsTheBodyWholeWhereTheStreamsCannotStandForIt) {
    const Bytes prev = Random(3000, 1);
    const Bytes next = Scatter(prev, 50, 2);
    fixture::KrxFile trailing = fixture::LiteralPatch(prev, next);
    trailing.literals.push_back(0x55);  // a byte no record reads
    fixture::BitStream padded;
    padded.Copy();
    padded.Put(1);  // a padding bit that is not zero
    const struct {
        const char* name;
        Bytes krxFile;
    } cases[] = {
        {"protected", Encode(prev, next, 4, "secret")},
        {"literal area longer than its records", trailing.Layout()},
        {"padding bits set", fixture::MakePatch(prev, {}, padded, 1, {}).Layout()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRoundTrip(prev, c.krxFile, krx::CompactForm::Whole);
    }
}

// A creator text of these bytes, then zeros.
void SetCreator(krx::KrxHeader& h, std::string_view text) {
    std::fill(std::begin(h.CreatorText), std::end(h.CreatorText), '\0');
    std::ranges::copy(text, h.CreatorText);
}

// The container keeps of the header only what differs from the encoder's
// defaults and from the counts the other fields give: a header that differs
// anywhere, in any way, still comes back byte for byte.
TEST(Compact, KeepsAHeaderThatDiffersFromWhatItPredicts) {
    const Bytes prev = Words(3000, 1);
    const Bytes next = Insert(Scatter(prev, 40, 2), 700, Random(30, 3));
    using Edit = void (*)(krx::KrxHeader&);
    const struct {
        const char* name;
        Edit edit;
    } cases[] = {
        {"as the encoder writes it", [](krx::KrxHeader&) {}},
        {"accessed a month after it was written",
         [](krx::KrxHeader& h) { h.NewAccessTime = h.NewWriteTime + 30 * 86400; }},
        {"times at both ends",
         [](krx::KrxHeader& h) {
             h.NewWriteTime = 0;
             h.NewAccessTime = UINT32_MAX;
         }},
        {"the spare fields used",
         [](krx::KrxHeader& h) {
             h.SpareTime = 1;
             h.Aux1 = UINT32_MAX;
             h.Aux2 = 7;
             h.Aux3 = 1u << 31;
             h.AuxByte = 0xAA;
         }},
        {"another creator, no NUL",
         [](krx::KrxHeader& h) {
             std::fill(std::begin(h.CreatorText), std::end(h.CreatorText), 'x');
         }},
        // The creator's version is kept as numbers only where they give the
        // text back.
        {"a version with a leading zero", [](krx::KrxHeader& h) { SetCreator(h, "libkrx 01.2"); }},
        {"a version of more numbers than are kept",
         [](krx::KrxHeader& h) { SetCreator(h, "libkrx 1.2.3.4.5.6.7.8.9"); }},
        {"a number past 64 bits",
         [](krx::KrxHeader& h) { SetCreator(h, "libkrx 99999999999999999999.1"); }},
        {"the creator's name alone", [](krx::KrxHeader& h) { SetCreator(h, "libkrx "); }},
        {"a version ending in a dot", [](krx::KrxHeader& h) { SetCreator(h, "libkrx 1.5."); }},
        {"bytes after the version's NUL",
         [](krx::KrxHeader& h) {
             SetCreator(h, "libkrx 2.0");
             h.CreatorText[40] = 'x';
         }},
        {"a byte after the version's NUL", [](krx::KrxHeader& h) { h.Version[5] = '!'; }},
        {"more records than NewSize needs", [](krx::KrxHeader& h) { ++h.BlockCount; }},
        {"no records", [](krx::KrxHeader& h) { h.BlockCount = 0; }},
        {"no NewSize", [](krx::KrxHeader& h) { h.NewSize = 0; }},
        {"a bit area as large as can be", [](krx::KrxHeader& h) { h.BitAreaSize = UINT32_MAX; }},
        {"the literal area at 0", [](krx::KrxHeader& h) { h.LiteralOffset = 0; }},
        {"the literal area past any file", [](krx::KrxHeader& h) { h.LiteralOffset = UINT32_MAX; }},
        {"a block size of 0", [](krx::KrxHeader& h) { h.BlockSize = 0; }},
    };
    const Bytes encoded = Encode(prev, next, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes krxFile = encoded;
        krx::KrxHeader h = krx::DecodeHeader(std::span(krxFile).first<krx::kHeaderSize>());
        c.edit(h);
        const auto raw = krx::EncodeHeader(h);
        std::ranges::copy(raw, krxFile.begin());
        ExpectRoundTrip(prev, krxFile, std::nullopt);
    }
}

// The texts: kept when given, the second name when it is not the first.
TEST(Compact, KeepsTheTextsAsTheyAre) {
    const Bytes prev = Random(2000, 4);
    const Bytes next = Scatter(prev, 20, 5);
    const struct {
        const char* name;
        const char* label;
        std::string comment;
        const char* name2;  // written over the second name, of the same length
    } cases[] = {
        {"none but the name", "", "", nullptr},
        {"a label and a long comment", "Fix pack", std::string(1000, 'c'), nullptr},
        {"two names", "", "", "FILE.EXE"},
        {"all of them", "L", "C", "file.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        krx::EncodeSettings settings;
        settings.name = "FILE.DLL";
        settings.label = c.label;
        settings.comment = c.comment;
        Bytes krxFile;
        ASSERT_EQ(krx::EncodePatch(prev, next, settings, krxFile), KRX_MAKE_OK);
        if (c.name2 != nullptr) {
            const auto name2 = krxFile.begin() + static_cast<std::ptrdiff_t>(krx::kHeaderSize +
                                                                             settings.label.size() +
                                                                             settings.name.size());
            std::copy_n(c.name2, settings.name.size(), name2);
        }
        ExpectRoundTrip(prev, krxFile, std::nullopt);
    }
}

// The range coder alone: bits coded under one of a few probabilities (or at
// even odds) decode to the same bits, in about the bytes their odds are
// worth (a quarter more at most for steady odds, the price of following
// changing ones quickly), and no more than the encoder wrote is needed.
TEST(RangeCoder, DecodesWhatItEncodedInTheBytesTheOddsAreWorth) {
    struct Bit {
        unsigned value;
        int context;           // -1: at even odds; -2: at the fixed odds p0
        std::uint32_t p0 = 0;  // of a 0, 15 bits
    };
    std::mt19937 random(7);
    const auto skewed = [&](std::size_t n, unsigned ones, int contexts) {
        std::vector<Bit> bits;
        for (std::size_t i = 0; i < n; ++i) {
            bits.push_back({random() % 100 < ones ? 1u : 0u, static_cast<int>(i % contexts)});
        }
        return bits;
    };
    // The mixer's extremes (8 and 32,760 of 32,768) and a middle, each bit
    // drawn at the odds it is coded with.
    const auto fixed = [&](std::size_t n) {
        std::vector<Bit> bits;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t p0 = i % 3 == 0 ? 8 : i % 3 == 1 ? 32760 : 20000;
            bits.push_back({random() % 32768 < p0 ? 0u : 1u, -2, p0});
        }
        return bits;
    };
    const auto direct = [&](std::size_t n) {
        std::vector<Bit> bits;
        for (std::size_t i = 0; i < n; ++i)
            bits.push_back({static_cast<unsigned>(random() & 1u), -1});
        return bits;
    };
    const struct {
        const char* name;
        std::vector<Bit> bits;
        std::size_t most;  // bytes
    } cases[] = {
        {"nothing", {}, 0},
        {"one bit", {{1, 0}}, 1},
        {"200,000 equal bits", std::vector<Bit>(200000, {0, 0}), 48},
        {"200,000 ones", std::vector<Bit>(200000, {1, 3}), 48},
        {"1 % ones in four contexts", skewed(100000, 1, 4), 1300},
        {"half ones", skewed(20000, 50, 2), 2600},
        {"at even odds", direct(8000), 1001},
        {"at fixed odds, a third of them even-ish", fixed(30000), 1400},
        {"90 % ones, long carries", skewed(100000, 90, 1), 6450},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<krx::Prob> encoding(4, krx::kProbHalf), decoding(4, krx::kProbHalf);
        krx::RangeEncoder encoder;
        for (const Bit& b : c.bits) {
            if (b.context == -2) {
                encoder.Fixed(b.p0, b.value);
            } else if (b.context < 0) {
                encoder.Direct(b.value);
            } else {
                encoder.Bit(encoding[static_cast<std::size_t>(b.context)], b.value);
            }
        }
        const std::vector<std::uint8_t> coded = encoder.Finish();
        EXPECT_LE(coded.size(), c.most);
        krx::RangeDecoder decoder(coded);
        std::size_t wrong = 0;
        for (const Bit& b : c.bits) {
            const unsigned got = b.context == -2 ? decoder.Fixed(b.p0)
                                 : b.context < 0
                                     ? decoder.Direct()
                                     : decoder.Bit(decoding[static_cast<std::size_t>(b.context)]);
            wrong += got != b.value ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_FALSE(decoder.Overrun());
    }
}

// Squash and Stretch, the mixer's integer curves, undo each other within a
// step of the curve and keep order, so a prediction means the same in both.
TEST(Mixer, StretchAndSquashUndoEachOther) {
    int before = -4096;
    for (int p = 1; p < 4096; ++p) {
        const int d = krx::Stretch(p);
        EXPECT_GE(d, before);
        before = d;
        EXPECT_NEAR(krx::Squash(d), p, std::max(2, p / 40)) << p;
    }
    EXPECT_EQ(krx::Squash(-5000), 1);
    EXPECT_EQ(krx::Squash(5000), 4095);
}

// The mixer learns which prediction to trust: fed one that knows the odds
// (9 in 10) and one that is noise, its bits cost about what the odds are
// worth (0.47 bits), where trusting the noise would cost a bit or more.
TEST(Mixer, FollowsTheInputThatKnows) {
    std::mt19937 random(3);
    krx::Mixer<2, 1> mixer;
    double cost = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const unsigned bit = random() % 10 < 9 ? 1u : 0u;
        const int noise = static_cast<int>(1 + random() % 4095);
        const int p = mixer.Predict({3686, noise}, 0);  // 3686: 0.9 in 12 bits
        if (i >= n / 2) cost += -std::log2((bit != 0 ? p : 4096 - p) / 4096.0);
        mixer.Update(bit);
    }
    EXPECT_LT(cost / (n / 2), 0.52);
}

// A hashed context learns fast while young, and one that lands in a slot
// another has taken (its check byte differs) starts afresh instead of
// inheriting the other's odds.
TEST(Mixer, HashedContextsLearnFastAndDoNotInherit) {
    krx::HashedCounters counters(4);
    const std::uint32_t first = 12345;
    counters.Select(first);
    EXPECT_EQ(counters.Seen(), 0u);
    EXPECT_EQ(counters.P12(), 2048);
    counters.Update(1);
    counters.Update(1);
    counters.Select(first);
    EXPECT_EQ(counters.Seen(), 2u);
    EXPECT_GT(counters.P12(), 3200);
    // Another hash of the same slot: with 16 slots, one in 16 lands there.
    std::uint32_t other = first + 1;
    const auto slot = [](std::uint32_t h) { return (h * 0x9E3779B1u) >> 28; };
    const auto check = [](std::uint32_t h) { return (h * 0x9E3779B1u) >> 8 & 0xFFu; };
    while (slot(other) != slot(first) || check(other) == check(first)) ++other;
    counters.Select(other);
    EXPECT_EQ(counters.Seen(), 0u);
    EXPECT_EQ(counters.P12(), 2048);
}

// A decoder fed nothing reads zeros for a while, then says so.
TEST(RangeCoder, ADecoderPastItsInputReportsOverrun) {
    krx::RangeDecoder decoder({});
    for (int i = 0; i < 64 && !decoder.Overrun(); ++i) decoder.Direct();
    EXPECT_TRUE(decoder.Overrun());
}

// Copies cost next to nothing, so their count is bounded by the patch's
// size: an identical NEW of many records compacts to a few bytes while
// within the bound, and is kept whole past it; both expand exactly.
TEST(Compact, CodesRunsOfCopiesInAFewBytes) {
    const struct {
        std::size_t size;
        std::uint16_t blockSize;
        bool whole;
    } cases[] = {{1 << 20, 4, false}, {4 << 20, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes prev = Random(c.size, 11);
        const Bytes krxFile = Encode(prev, prev, c.blockSize);
        ExpectRoundTrip(prev, krxFile,
                        c.whole ? krx::CompactForm::Whole : krx::CompactForm::Modelled);
        Bytes compact;
        ASSERT_EQ(krx::CompactPatch(prev, krxFile, compact), KRX_OK);
        EXPECT_LE(compact.size(), 6 + krx::CompactHead(compact)->size() + 400);
    }
}

TEST(Compact, IsFarSmallerThanTheKrxFileForAFewChangedBytes) {
    const Bytes prev = WithAddresses(140000, 3, 0);
    Bytes next = prev;
    for (const std::size_t at : {1000u, 50000u, 90001u}) next[at] ^= 0x11;
    const Bytes krxFile = Encode(prev, next, 4);
    Bytes compact;
    ASSERT_EQ(krx::CompactPatch(prev, krxFile, compact), KRX_OK);
    // The KRX header and texts fold down to what the encoder's defaults and
    // the counts do not give, the records take a few dozen bytes: all of it
    // less than the KRX header alone.
    EXPECT_GT(krxFile.size(), 8000u);
    EXPECT_LT(compact.size(), krx::kHeaderSize);
}

// Past the 16 MiB a KRX jump reaches, NEW's bytes travel in the KRX file as
// literals and replaced bytes once the cursor has lost its place (here at
// three bytes inserted past 16 MiB, before a stretch of program whose
// addresses all moved, which leaves zstd no long exact match): the compact
// form finds them in OLD and carries the KRX file in a small part of what
// follows the insertion.
TEST(Compact, FindsInOldWhatTheKrxFileCarriesPastAJumpsReach) {
    constexpr std::size_t kSize = (16 << 20) + (1 << 20), kAt = (16 << 20) + 4096;
    const Bytes prev = WithAddresses(kSize, 11, 0);
    const Bytes moved = WithAddresses(kSize, 11, 0x40);
    Bytes next = Insert(Bytes(prev.begin(), prev.begin() + kAt), kAt, Random(3, 12));
    next.insert(next.end(), moved.begin() + kAt, moved.end());
    const Bytes krxFile = Encode(prev, next, 4);
    Bytes compact;
    ExpectRoundTrip(prev, krxFile, krx::CompactForm::Modelled, compact);
    EXPECT_LT(compact.size(), (kSize - kAt) / 16);
}

TEST(Compact, RefusesInputOfAnotherKind) {
    const Bytes prev = Random(500, 1);
    const Bytes krxFile = Encode(prev, Scatter(prev, 30, 2), 4);
    Bytes out;
    EXPECT_EQ(krx::CompactPatch(Random(500, 9), krxFile, out), KRX_INCORRECT_OLD);
    EXPECT_EQ(krx::CompactPatch(prev, Bytes(krxFile.begin(), krxFile.begin() + 100), out),
              KRX_INVALID_KRX);
    EXPECT_EQ(krx::ExpandPatch(prev, krxFile, out), KRX_INVALID_KRX);
    Bytes compact;
    ASSERT_EQ(krx::CompactPatch(prev, krxFile, compact), KRX_OK);
    EXPECT_EQ(krx::ExpandPatch(Random(500, 9), compact, out), KRX_INCORRECT_OLD);
    EXPECT_EQ(krx::CompactPatch(prev, compact, out), KRX_INVALID_KRX);
    compact[4] = krx::kCompactVersion + 1;  // a version to come
    EXPECT_EQ(krx::ExpandPatch(prev, compact, out), KRX_BAD_VERSION);
}

// A patch cut short is read as far as it goes, and every reader agrees how
// far that is: first its version, then the KRX header and texts (enough to
// tell a wrong OLD), then what it says of itself, each once there for good.
TEST(Compact, ReadersOfACutPatchAgreeHowFarItGoes) {
    const Bytes prev = Random(500, 1);
    Bytes compact;
    ASSERT_EQ(krx::CompactPatch(prev, Encode(prev, Scatter(prev, 30, 2), 4), compact), KRX_OK);
    const Bytes wrongOld = Random(500, 9);
    std::size_t versionAt = 0, headAt = 0, summaryAt = 0;
    for (std::size_t size = 0; size <= compact.size(); ++size) {
        SCOPED_TRACE(size);
        const std::span<const std::uint8_t> cut = std::span(compact).first(size);
        const bool version = krx::CompactVersion(cut).has_value();
        const auto head = krx::CompactHead(cut);
        const bool summary = krx::SummarizeCompact(cut).has_value();
        // Where a stage is first reached; once reached, it stays.
        auto reach = [size](bool now, std::size_t& at) {
            if (now && at == 0) at = size;
            EXPECT_EQ(now, at != 0);
        };
        reach(version, versionAt);
        reach(head.has_value(), headAt);
        reach(summary, summaryAt);
        EXPECT_TRUE(!head || version);
        EXPECT_TRUE(!summary || head);
        if (head) {
            EXPECT_TRUE(std::ranges::equal(*head, *krx::CompactHead(compact)));
        }
        KrxCompactInfo info{};
        info.StructSize = sizeof info;
        EXPECT_EQ(KRX_ReadCompactInfo(cut.data(), cut.size(), &info), !krx::IsCompact(cut) ? -1
                                                                      : summary            ? 1
                                                                                           : 0);
        Bytes out;
        EXPECT_EQ(krx::ExpandPatch(wrongOld, cut, out), head ? KRX_INCORRECT_OLD : KRX_INVALID_KRX);
    }
    EXPECT_LT(0u, versionAt);
    EXPECT_LT(versionAt, headAt);
    EXPECT_LT(headAt, summaryAt);
    EXPECT_LT(summaryAt, compact.size());
}

// Takes what an expansion writes, checking the sink's contract: the size
// first and once, then no byte outside it, and none twice.
class CheckedSink final : public krx::KrxFileSink {
  public:
    void Size(std::uint64_t size) override {
        EXPECT_FALSE(sized_);
        sized_ = true;
        size_ = size;
    }
    void Put(std::uint64_t at, std::span<const std::uint8_t> bytes) override {
        ASSERT_TRUE(sized_);
        EXPECT_LE(at + bytes.size(), size_);
        written_ += bytes.size();
        EXPECT_LE(written_, size_);
    }

  private:
    bool sized_ = false;
    std::uint64_t size_ = 0, written_ = 0;
};

// Every cut and every changed byte of a compact patch is refused, in each
// form: nothing passes for the KRX file, nothing is read out of bounds, and
// nothing is written past the size the patch claims.
TEST(Compact, RefusesEveryTruncationAndEveryChangedByte) {
    const Bytes prev = Words(2000, 1);
    const Bytes next = Insert(Scatter(prev, 60, 2), 900, Random(40, 3));
    for (const std::string password : {"", "secret"}) {
        SCOPED_TRACE("password '" + password + "'");
        Bytes compact;
        ASSERT_EQ(krx::CompactPatch(prev, Encode(prev, next, 4, password), compact), KRX_OK);
        for (std::size_t size = 0; size < compact.size(); ++size) {
            const Bytes cut(compact.begin(), compact.begin() + static_cast<std::ptrdiff_t>(size));
            CheckedSink out;
            EXPECT_NE(krx::ExpandPatch(prev, cut, out), KRX_OK) << "cut to " << size;
        }
        for (std::size_t at = 0; at < compact.size(); ++at) {
            Bytes changed = compact;
            changed[at] ^= 0x21;
            CheckedSink out;
            EXPECT_NE(krx::ExpandPatch(prev, changed, out), KRX_OK) << "byte " << at;
        }
    }
}

// A zstd frame (without its magic) of size bytes of one value: blocks of
// 128 KiB that each repeat it, four bytes a block.
Bytes RunLengthFrame(std::uint64_t size, std::uint8_t value) {
    constexpr std::uint64_t kBlock = 128 << 10;
    Bytes frame = {0xC0, 0x38};  // an 8-byte content size; a window of one block
    for (int i = 0; i < 8; ++i) frame.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    for (std::uint64_t left = size; left > 0;) {
        const std::uint64_t n = std::min(left, kBlock);
        left -= n;
        const auto header = static_cast<std::uint32_t>(n << 3 | 1u << 1 | (left == 0 ? 1u : 0u));
        for (int i = 0; i < 3; ++i) frame.push_back(static_cast<std::uint8_t>(header >> (8 * i)));
        frame.push_back(value);
    }
    return frame;
}

// A compact patch made by hand, whose few bytes stand for a KRX file of
// hundreds of MiB: the file's layout, its CRC-32, and the compact bytes.
struct HugeExpansion {
    const char* name;
    std::uint64_t krxSize = 0;
    std::uint32_t krxCrc = 0;
    Bytes compact;
};

// The header, then each run of one byte value: a file the test never holds.
HugeExpansion Assemble(const char* name, const krx::KrxHeader& h, krx::CompactForm form,
                       const std::vector<std::pair<std::uint64_t, std::uint8_t>>& runs,
                       const Bytes& content) {
    const auto head = krx::EncodeHeader(h);
    HugeExpansion e{name, head.size(), krx::Crc32(0, head), {}};
    for (const auto& [length, value] : runs) {
        const Bytes chunk(1 << 20, value);
        for (std::uint64_t left = length; left > 0;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            e.krxCrc = krx::Crc32(e.krxCrc, std::span(chunk).first(n));
            left -= n;
        }
        e.krxSize += length;
    }
    e.compact = krx::CompactOpening(head, form, e.krxSize, e.krxCrc);
    e.compact.insert(e.compact.end(), content.begin(), content.end());
    return e;
}

krx::KrxHeader HugeHeader(const Bytes& old, std::uint32_t newSize, std::uint32_t records,
                          std::uint32_t bitAreaSize) {
    krx::KrxHeader h{};
    std::copy_n(krx::kMagic, 4, h.Magic);
    std::copy_n(krx::kVersion, 6, h.Version);
    h.OldCrc = krx::Crc32(0, old);
    h.BlockSize = 256;
    h.NewSize = newSize;
    h.BlockCount = records;
    h.BitAreaSize = bitAreaSize;
    h.LiteralOffset = static_cast<std::uint32_t>(krx::kHeaderSize + bitAreaSize);
    return h;
}

constexpr std::uint64_t kHugeBody = 256 << 20;

// The body kept whole: one frame of zeros, bodySize bytes unless the file
// is said to hold stated.
HugeExpansion WholeBody(const Bytes& old, std::uint64_t bodySize = kHugeBody,
                        std::optional<std::uint64_t> stated = std::nullopt) {
    const krx::KrxHeader h = HugeHeader(old, 0, 0, 0);
    return Assemble("the body whole, in one frame", h, krx::CompactForm::Whole,
                    {{stated.value_or(bodySize), 0}}, RunLengthFrame(bodySize, 0));
}

// Literal records of 256 bytes each: their kinds coded in a few bytes,
// their literals in one frame; the file is said to hold statedLiterals of
// them after a bit area of bitArea bytes (those the records take unless
// given).
HugeExpansion LiteralRecords(const Bytes& old, std::uint32_t records = kHugeBody / 256,
                             std::optional<std::uint32_t> bitArea = std::nullopt,
                             std::optional<std::uint64_t> statedLiterals = std::nullopt) {
    const std::uint32_t newSize = records * 256, bits = bitArea.value_or(records / 4);
    const krx::KrxHeader h = HugeHeader(old, newSize, records, bits);
    krx::PatchStreams streams;
    streams[krx::Kinds].assign(records / 4, 0xFF);  // four literal records a byte
    krx::ByteWriter content;
    content.Varint(std::uint64_t{newSize} * 2 + 1);  // in a frame
    const Bytes frame = RunLengthFrame(newSize, 0x5A);
    content.Varint(frame.size());
    content.Bytes(frame);
    content.Varint(0);  // no differences, range-coded
    const std::vector<std::uint64_t> sources(records, krx::kNoSource);  // the literals as they are
    content.Bytes(krx::EncodeRecords(h, streams, sources, old));
    return Assemble("literal records", h, krx::CompactForm::Modelled,
                    {{bits, 0xFF}, {statedLiterals.value_or(newSize), 0x5A}}, content.Data());
}

// A few KiB that stand for a KRX file of 256 MiB expand in a child whose
// address space is half that: the file is written as it is decoded, never
// held. KRX_OK proves the whole file (its size and CRC-32).
TEST(Compact, ExpandsAHugeFileInMemoryOfTheDecodersOnly) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    fixture::TempDir dir;
    const Bytes old = Random(4096, 5);
    const std::string oldPath = dir / "old", compactPath = dir / "huge.krz",
                      outPath = dir / "huge.krx";
    fixture::WriteFile(oldPath, old);
    for (const HugeExpansion& e : {WholeBody(old), LiteralRecords(old)}) {
        SCOPED_TRACE(e.name);
        EXPECT_LT(e.compact.size(), 16u << 10);
        fixture::WriteFile(compactPath, e.compact);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit limit{128u << 20, 128u << 20};
            setrlimit(RLIMIT_AS, &limit);
            _exit(KRX_ExpandPatch(oldPath.c_str(), compactPath.c_str(), outPath.c_str(), 0));
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), KRX_OK);
        EXPECT_EQ(std::filesystem::file_size(outPath), e.krxSize);
        EXPECT_EQ(KRX_FileCrc(outPath.c_str()), e.krxCrc);
        std::filesystem::remove(outPath);
    }
#endif
}

// A patch whose content outruns the size it states, or whose records
// outrun the bit area its header gives them, is refused, and nothing is
// written past that size on the way.
TEST(Compact, ADamagedPatchWritesNothingPastTheSizeItStates) {
    const Bytes old = Random(4096, 5);
    constexpr std::uint32_t kRecords = 1 << 14, kNew = kRecords * 256;
    const struct {
        const char* name;
        HugeExpansion patch;
    } cases[] = {
        {"a frame larger than the body", WholeBody(old, kNew, kNew / 2)},
        {"literals past the literal area", LiteralRecords(old, kRecords, std::nullopt, kNew / 2)},
        {"records past the bit area", LiteralRecords(old, kRecords, kRecords / 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckedSink out;
        EXPECT_EQ(krx::ExpandPatch(old, c.patch.compact, out), KRX_INVALID_KRX);
    }
    // Told the truth, the same patches expand.
    for (const HugeExpansion& e : {WholeBody(old, kNew), LiteralRecords(old, kRecords)}) {
        SCOPED_TRACE(e.name);
        Bytes krxFile;
        ASSERT_EQ(krx::ExpandPatch(old, e.compact, krxFile), KRX_OK);
        EXPECT_EQ(krxFile.size(), e.krxSize);
    }
}

class CompactFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture::WriteFile(old_, prev_);
        fixture::WriteFile(new_, next_);
        ASSERT_EQ(KRX_MakePatch(old_.c_str(), new_.c_str(), krx_.c_str(), nullptr), KRX_MAKE_OK);
        ASSERT_EQ(KRX_CompactPatch(old_.c_str(), krx_.c_str(), compact_.c_str()), KRX_OK);
    }

    fixture::TempDir dir_;
    const Bytes prev_ = Words(5000, 4), next_ = Insert(prev_, 2500, Random(30, 5));
    std::string Path(const char* name) const { return (dir_.path() / name).string(); }

    const std::string old_ = Path("old"), new_ = Path("new"), krx_ = Path("patch.krx"),
                      compact_ = Path("patch.krz"), out_ = Path("out.krx");
};

TEST_F(CompactFiles, ExpandWritesTheKrxFileThatApplies) {
    const Bytes compact = fixture::ReadFile(compact_);
    EXPECT_EQ(KRX_IsCompactPatch(compact.data(), compact.size()), 1);
    const Bytes raw = fixture::ReadFile(krx_);
    EXPECT_EQ(KRX_IsCompactPatch(raw.data(), raw.size()), 0);
    KrxHeaderInfo head{};
    EXPECT_EQ(KRX_ReadHead(compact_.c_str(), &head), -1);

    ASSERT_EQ(KRX_ExpandPatch(old_.c_str(), compact_.c_str(), out_.c_str(), 0), KRX_OK);
    EXPECT_EQ(fixture::ReadFile(out_), raw);

    KrxCompactInfo info{};
    info.StructSize = sizeof info;
    ASSERT_EQ(KRX_ReadCompactInfo(compact.data(), compact.size(), &info), 1);
    EXPECT_EQ(info.Version, krx::kCompactVersion);
    EXPECT_EQ(info.Form, static_cast<std::uint16_t>(krx::CompactForm::Modelled));
    EXPECT_EQ(info.KrxSize, raw.size());
    EXPECT_EQ(info.Patch.NewSize, next_.size());
    EXPECT_EQ(KRX_ReadCompactInfo(raw.data(), raw.size(), &info), -1);

    Bytes inMemory(info.KrxSize);
    std::size_t length = 0;
    ASSERT_EQ(KRX_ExpandPatchToMemory(old_.c_str(), compact.data(), compact.size(), inMemory.data(),
                                      inMemory.size(), &length, 0),
              KRX_OK);
    EXPECT_EQ(length, raw.size());
    EXPECT_EQ(inMemory, raw);
    EXPECT_EQ(KRX_ExpandPatchToMemory(old_.c_str(), compact.data(), compact.size(), inMemory.data(),
                                      inMemory.size() - 1, &length, 0),
              KRX_NO_MEMORY);
}

// Without its OLD a compact patch cannot be expanded. The kit then still
// needs the header, for its version check: with KRX_EXPAND_HEAD_IF_NOT_OLD
// the header and texts are written, and they read as the whole file's do.
TEST_F(CompactFiles, WithoutItsOldOnlyTheHeaderIsWritten) {
    const std::string wrong = Path("wrong"), missing = Path("missing");
    fixture::WriteFile(wrong, next_);
    const struct {
        const char* old;
        std::int16_t status;
    } cases[] = {{wrong.c_str(), KRX_INCORRECT_OLD}, {missing.c_str(), KRX_CANT_OPEN_OLD}};
    KrxPatchInfo whole{};
    whole.StructSize = sizeof whole;
    ASSERT_EQ(KRX_ReadPatchInfo(krx_.c_str(), &whole), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old);
        std::filesystem::remove(out_);
        EXPECT_EQ(KRX_ExpandPatch(c.old, compact_.c_str(), out_.c_str(), 0), c.status);
        EXPECT_FALSE(std::filesystem::exists(out_));
        EXPECT_EQ(
            KRX_ExpandPatch(c.old, compact_.c_str(), out_.c_str(), KRX_EXPAND_HEAD_IF_NOT_OLD),
            c.status);
        KrxPatchInfo info{};
        info.StructSize = sizeof info;
        ASSERT_EQ(KRX_ReadPatchInfo(out_.c_str(), &info), 1);
        EXPECT_EQ(info.OldCrc, whole.OldCrc);
        EXPECT_EQ(info.NewCrc, whole.NewCrc);
        KrxHeaderInfo head{};
        EXPECT_EQ(KRX_ReadHead(out_.c_str(), &head), 1);
        EXPECT_STREQ(head.Name1, "new");
        EXPECT_EQ(KRX_PatchFile(out_.c_str(), old_.c_str(), Path("rebuilt").c_str()),
                  KRX_INVALID_KRX);
    }
    std::filesystem::remove(out_);
    EXPECT_EQ(KRX_ExpandPatch(nullptr, compact_.c_str(), out_.c_str(), KRX_EXPAND_HEAD_ONLY),
              KRX_OK);
    EXPECT_EQ(std::filesystem::file_size(out_), krx::kHeaderSize + 6);
}

TEST_F(CompactFiles, RefusesToWriteOverItsInputs) {
    EXPECT_EQ(KRX_CompactPatch(old_.c_str(), krx_.c_str(), krx_.c_str()), KRX_SAME_FILE);
    EXPECT_EQ(KRX_ExpandPatch(old_.c_str(), compact_.c_str(), old_.c_str(), 0), KRX_SAME_FILE);
    EXPECT_EQ(KRX_ExpandPatch(old_.c_str(), Path("none").c_str(), out_.c_str(), 0),
              KRX_CANT_OPEN_KRX);
    EXPECT_EQ(fixture::ReadFile(old_), prev_);
}

}  // namespace

// A file made from nothing: its patch from an empty file expands and applies
// with no OLD at all (null), and a patch that needs an OLD is refused then.
TEST_F(CompactFiles, ANullOldIsAnEmptyOne) {
    const std::string empty = Path("empty"), made = Path("made.krx"), small = Path("made.krz");
    fixture::WriteFile(empty, {});
    ASSERT_EQ(KRX_MakePatch(empty.c_str(), new_.c_str(), made.c_str(), nullptr), KRX_MAKE_OK);
    ASSERT_EQ(KRX_CompactPatch(empty.c_str(), made.c_str(), small.c_str()), KRX_OK);
    ASSERT_EQ(KRX_ExpandPatch(nullptr, small.c_str(), out_.c_str(), 0), KRX_OK);
    EXPECT_EQ(fixture::ReadFile(out_), fixture::ReadFile(made));
    ASSERT_EQ(KRX_PatchFile(out_.c_str(), nullptr, Path("rebuilt").c_str()), KRX_OK);
    EXPECT_EQ(fixture::ReadFile(Path("rebuilt")), next_);

    EXPECT_EQ(KRX_ExpandPatch(nullptr, compact_.c_str(), Path("other").c_str(), 0),
              KRX_INCORRECT_OLD);
    EXPECT_EQ(KRX_PatchFile(krx_.c_str(), nullptr, Path("other").c_str()), KRX_INCORRECT_OLD);
    EXPECT_FALSE(std::filesystem::exists(Path("other")));
}
