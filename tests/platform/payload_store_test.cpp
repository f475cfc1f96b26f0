// The payload store's entry and trailer, byte by byte: kits already built
// must keep reading, so the layout is pinned here and not derived from the
// code that writes it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "payload_store.h"

namespace {

const payload::Entry kEntry = {
    .type = 0x01020304,
    .id = 0x0A0B0C0D,
    .offset = 0x1122334455667788,
    .storedSize = 0x2132435465768798,
    .size = 0x31425364758697A8,
    .checksum = 0xDEADBEEF,
    .encoding = 0x0102,
};

constexpr payload::EntryBytes kEntryBytes = {
    0x04, 0x03, 0x02, 0x01,                          // type
    0x0D, 0x0C, 0x0B, 0x0A,                          // id
    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // offset
    0x98, 0x87, 0x76, 0x65, 0x54, 0x43, 0x32, 0x21,  // stored size
    0xA8, 0x97, 0x86, 0x75, 0x64, 0x53, 0x42, 0x31,  // size
    0xEF, 0xBE, 0xAD, 0xDE,                          // checksum
    0x02, 0x01,                                      // encoding
    0x00, 0x00,                                      // unused
};

const payload::Trailer kTrailer = {
    .version = 0x01000001,
    .count = 0x00000203,
    .storeStart = 0x0102030405060708,
    .directoryOffset = 0x1112131415161718,
    .directoryChecksum = 0xCAFEF00D,
};

constexpr payload::TrailerBytes kTrailerBytes = {
    'T',  'R',  'V',  'K',  'S',  'T',  'O',  'R',   // magic
    0x01, 0x00, 0x00, 0x01,                          // version
    0x03, 0x02, 0x00, 0x00,                          // count
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // store start
    0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // directory offset
    0x0D, 0xF0, 0xFE, 0xCA,                          // directory checksum
    0x00, 0x00, 0x00, 0x00,                          // unused
};

bool operator==(const payload::Entry& a, const payload::Entry& b) {
    return a.type == b.type && a.id == b.id && a.offset == b.offset &&
           a.storedSize == b.storedSize && a.size == b.size && a.checksum == b.checksum &&
           a.encoding == b.encoding;
}

bool operator==(const payload::Trailer& a, const payload::Trailer& b) {
    return a.version == b.version && a.count == b.count && a.storeStart == b.storeStart &&
           a.directoryOffset == b.directoryOffset && a.directoryChecksum == b.directoryChecksum;
}

}  // namespace

TEST(PayloadStore, EntryLayout) {
    EXPECT_EQ(payload::EncodeEntry(kEntry), kEntryBytes);
    EXPECT_TRUE(payload::DecodeEntry(kEntryBytes) == kEntry);
}

TEST(PayloadStore, TrailerLayout) {
    EXPECT_EQ(payload::EncodeTrailer(kTrailer), kTrailerBytes);
    const auto decoded = payload::DecodeTrailer(kTrailerBytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == kTrailer);
}

TEST(PayloadStore, ATrailerWithoutTheWholeMagicIsNoStore) {
    for (std::size_t at = 0; at < payload::kMagic.size(); ++at) {
        payload::TrailerBytes bytes = kTrailerBytes;
        bytes[at] ^= 0x20;  // the same letter in the other case
        EXPECT_FALSE(payload::DecodeTrailer(bytes).has_value()) << "magic byte " << at;
    }
}
