// CRC-32 and the indexed hash: check values, the byte step, whole files across read chunks.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "krx.h"
#include "krx_fixture.h"

using fixture::Bytes;

TEST(Crc, CheckValuesOfTextsAndFiles) {
    EXPECT_EQ(KRX_StringCrc("123456789"), 0xCBF43926u);
    EXPECT_EQ(KRX_StringCrc(""), 0u);
    EXPECT_EQ(KRX_StringHash(""), 0u);

    fixture::TempDir dir;
    fixture::WriteFile(dir / "nine", fixture::ToBytes("123456789"));
    fixture::WriteFile(dir / "empty", {});
    EXPECT_EQ(KRX_FileCrc((dir / "nine").c_str()), 0xCBF43926u);
    EXPECT_EQ(KRX_FileCrc((dir / "empty").c_str()), 0u);
    EXPECT_EQ(KRX_FileCrc((dir / "missing").c_str()), 0u);
}

TEST(Crc, ByteStepExtendsAFinishedCrc) {
    // From a running value of all ones the index is the byte itself, so one
    // step shows the table's entries (complemented by the finishing step).
    EXPECT_EQ(KRX_CrcByte(0x01, 0xFFFFFFFFu), ~0x77073096u);
    EXPECT_EQ(KRX_CrcByte(0xFF, 0xFFFFFFFFu), ~0x2D02EF8Du);
    std::uint32_t crc = 0;
    for (char c : std::string("12345")) crc = KRX_CrcByte(static_cast<std::uint8_t>(c), crc);
    for (char c : std::string("6789")) crc = KRX_CrcByte(static_cast<std::uint8_t>(c), crc);
    EXPECT_EQ(crc, 0xCBF43926u);
}

TEST(Crc, FileCrcMatchesTheBytewiseDefinitionAcrossChunks) {
    // Larger than one read chunk and not a multiple of it.
    Bytes data(600 * 1024 + 17);
    std::mt19937 rng(7);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    fixture::TempDir dir;
    fixture::WriteFile(dir / "big", data);

    std::uint32_t bytewise = 0;
    for (std::uint8_t b : data) bytewise = KRX_CrcByte(b, bytewise);
    EXPECT_EQ(bytewise, fixture::ReferenceCrc(data));
    EXPECT_EQ(KRX_FileCrc((dir / "big").c_str()), bytewise);
}

TEST(Crc, HashXorsTheIndexFromTheSecondByteOn) {
    // One byte: the index is 0, so hash and CRC agree.
    EXPECT_EQ(KRX_StringHash("a"), KRX_StringCrc("a"));
    // Two bytes: the second step is XOR-ed with 1.
    const std::uint32_t expected = KRX_CrcByte('b', KRX_CrcByte('a', 0)) ^ 1u;
    EXPECT_EQ(KRX_StringHash("ab"), expected);
    EXPECT_NE(KRX_StringHash("ab"), KRX_StringCrc("ab"));
}

TEST(Crc, HighBytesHashAsUnsigned) {
    const char text[] = {static_cast<char>(0xE9), static_cast<char>(0xFF), 'x', '\0'};
    const Bytes asBytes = {0xE9, 0xFF, 'x'};
    EXPECT_EQ(KRX_StringCrc(text), fixture::ReferenceCrc(asBytes));
    std::uint32_t hash = 0;
    for (std::uint32_t i = 0; i < asBytes.size(); ++i) hash = KRX_CrcByte(asBytes[i], hash) ^ i;
    EXPECT_EQ(KRX_StringHash(text), hash);
}
