// The byte streams every layout goes through: a field list written with a
// ByteWriter reads back with a ByteReader, lowest byte first, and a reader
// given too few bytes or the wrong tag says so instead of reading past its
// input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "byte_stream.h"
#include "krx_fixture.h"

using fixture::Bytes;

namespace {

// The underlying uint16_t makes this field take 2 bytes. 0xBEEF has two different bytes, so a
// swapped byte order would not read back equal.
enum class Shade : std::uint16_t { Light = 1, Dark = 0xBEEF };

constexpr std::array<std::uint8_t, 3> kTag = {'R', 'E', 'C'};

struct Record {
    std::uint8_t small = 0;
    std::uint16_t medium = 0;
    std::uint32_t large = 0;
    std::uint64_t huge = 0;
    Shade shade{};
    char name[5] = {};
    bool operator==(const Record&) const = default;
};

// One field list serves both directions: a ByteWriter writes these fields and a ByteReader fills
// them, in this order, which is also the byte order in the data.
template <typename Io, typename R>
void RecordFields(Io& io, R& r) {
    io.Tag(kTag);
    io.Field(r.small);
    io.Field(r.medium);
    io.Field(r.large);
    io.Field(r.huge);
    io.Field(r.shade);
    io.Field(r.name);
}

// The tag (3 bytes), then 1 + 2 + 4 + 8 for the integers, 2 for the shade and 5 for the name,
// makes 25 bytes.
constexpr std::size_t kRecordSize = 3 + 1 + 2 + 4 + 8 + 2 + 5;

Bytes Written(const Record& r) {
    krx::ByteWriter out;
    RecordFields(out, r);
    return out.Data();
}

Record Read(const Bytes& bytes, bool& ok) {
    Record r;
    krx::ByteReader in(bytes);
    RecordFields(in, r);
    ok = in.ok();
    return r;
}

// "name" takes 4 chars plus its terminating NUL, which fills char[5] exactly.
const Record kSample = {0xA1, 0xB2C3, 0xD4E5F607, 0x0102030405060708, Shade::Dark, "name"};

}  // namespace

TEST(ByteStream, AFieldListReadsBackWhatItWrote) {
    const Bytes bytes = Written(kSample);
    ASSERT_EQ(bytes.size(), kRecordSize);
    bool ok = false;
    const Record back = Read(bytes, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back, kSample);
}

TEST(ByteStream, NumbersGoLowestByteFirst) {
    const Bytes bytes = Written(kSample);
    const struct {
        std::uint64_t value;
        std::size_t width;
    } numbers[] = {{kSample.medium, 2}, {kSample.large, 4}, {kSample.huge, 8}};
    // The numbers start after the 3-byte tag and the 1-byte small field, at offset 4. For example,
    // medium 0xB2C3 must put 0xC3 at 4 and 0xB2 at 5, and large then begins at 6.
    std::size_t at = kTag.size() + sizeof kSample.small;
    for (const auto& n : numbers) {
        for (std::size_t i = 0; i < n.width; ++i) {
            EXPECT_EQ(bytes[at + i], static_cast<std::uint8_t>(n.value >> (8 * i))) << n.width;
        }
        at += n.width;
    }
}

TEST(ByteStream, ARecordCutShortOrWronglyTaggedIsNotOk) {
    const Bytes bytes = Written(kSample);
    // Every prefix from 0 to 24 bytes, including the empty one, must leave the reader not ok.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        bool ok = true;
        Read(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)), ok);
        EXPECT_FALSE(ok) << size;
    }
    Bytes retagged = bytes;
    // This flips the case bit of the tag's 'E', so the length stays the same and only the tag no
    // longer matches.
    retagged[1] ^= 0x20;
    bool ok = true;
    const Record back = Read(retagged, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(back.huge, kSample.huge);  // the fields after a wrong tag still read
}

TEST(ByteStream, AFixedRecordIsPaddedWithZeros) {
    krx::ByteWriter out;
    RecordFields(out, kSample);
    // Record<N> gives N bytes: the 25 written bytes, followed by 4 zeros.
    const auto record = out.Record<kRecordSize + 4>();
    EXPECT_TRUE(std::equal(out.Data().begin(), out.Data().end(), record.begin()));
    EXPECT_EQ(std::count(record.begin() + kRecordSize, record.end(), 0), 4);
}

// One byte holds -64 to 63, so 64 already needs two. 1 << 20 needs 22 bits with the sign, which is
// more than 3 × 7, so it takes 4 bytes. The 64-bit extremes take 10 bytes.
TEST(ByteStream, VarintsTakeSevenBitsAByte) {
    const struct {
        std::int64_t value;
        std::size_t size;
    } cases[] = {{0, 1},  {-1, 1},      {63, 1},         {-64, 1},
                 {64, 2}, {1 << 20, 4}, {INT64_MAX, 10}, {INT64_MIN, 10}};
    for (const auto& c : cases) {
        krx::ByteWriter out;
        out.SignedVarint(c.value);
        EXPECT_EQ(out.Data().size(), c.size) << c.value;
        krx::ByteReader in(out.Data());
        EXPECT_EQ(in.SignedVarint(), c.value);
        EXPECT_TRUE(in.ok());
        // Dropping the last byte of each encoding must make the reader report failure instead of
        // reading past its input.
        krx::ByteReader cut(std::span(out.Data()).first(c.size - 1));
        cut.SignedVarint();
        EXPECT_FALSE(cut.ok()) << c.value;
    }
}
