// The self-contained kit's own CRC-32 against the definition, bit by bit: on
// every length around the folding code's 16- and 64-byte steps, at every
// alignment, and carried from one piece to the next.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdint>
#include <vector>

namespace {

std::uint32_t Reference(std::uint32_t crc, const std::uint8_t* p, std::size_t len) {
    std::uint32_t c = ~crc;
    for (; len > 0; --len, ++p) {
        c ^= *p;
        for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

TEST(KitCrc, EqualsTheDefinitionOnEveryLengthAndAlignment) {
    std::vector<std::uint8_t> bytes(5000);
    std::uint32_t seed = 12345;
    for (auto& b : bytes) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    for (std::size_t offset = 0; offset < 4; ++offset) {
        for (std::size_t len = 0; len <= 300; ++len) {
            const std::uint8_t* p = bytes.data() + offset;
            ASSERT_EQ(libdeflate_crc32(0, p, len), Reference(0, p, len))
                << "length " << len << ", offset " << offset;
        }
    }
    const std::size_t whole = bytes.size() - 3;
    EXPECT_EQ(libdeflate_crc32(0, bytes.data() + 3, whole), Reference(0, bytes.data() + 3, whole));
}

TEST(KitCrc, CarriesFromOnePieceToTheNext) {
    std::vector<std::uint8_t> bytes(1000, 0xA5);
    const std::uint32_t first = libdeflate_crc32(0, bytes.data(), 333);
    EXPECT_EQ(libdeflate_crc32(first, bytes.data() + 333, 667), Reference(0, bytes.data(), 1000));
}

}  // namespace
