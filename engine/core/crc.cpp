#include "crc.h"

#include <libdeflate.h>

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "file.h"
#include "krx.h"

namespace krx {
namespace {

// The standard table of the reflected polynomial 0xEDB88320, built at compile time.
constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr auto kTable = MakeTable();
static_assert(kTable[1] == 0x77073096u && kTable[255] == 0x2D02EF8Du);

// Large reads keep whole-file CRCs near memory speed.
constexpr std::size_t kFileChunk = 256 * 1024;

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    // libdeflate takes and returns the finished value, exactly as KRX_CrcByte
    // does, and runs several times faster than a table loop.
    return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

}  // namespace krx

extern "C" uint32_t KRX_CrcByte(uint8_t byte, uint32_t crc) {
    const std::uint32_t index = (byte ^ ~crc) & 0xFFu;
    return krx::kTable[index] ^ (crc >> 8) ^ 0xFF000000u;
}

extern "C" uint32_t KRX_StringCrc(const char* text) {
    std::uint32_t crc = 0;
    for (const char* p = text; *p; ++p) crc = KRX_CrcByte(static_cast<std::uint8_t>(*p), crc);
    return crc;
}

extern "C" uint32_t KRX_StringHash(const char* text) {
    std::uint32_t hash = 0;
    for (std::uint32_t i = 0; text[i]; ++i) {
        hash = KRX_CrcByte(static_cast<std::uint8_t>(text[i]), hash) ^ i;
    }
    return hash;
}

extern "C" uint32_t KRX_FileCrc(const char* path) {
    krx::File file = krx::File::OpenToRead(path);
    if (!file) return 0;
    std::vector<std::uint8_t> chunk(krx::kFileChunk);
    std::uint32_t crc = 0;
    // A read error ends the loop like end of file: the CRC then covers what was read.
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get())) {
        crc = krx::Crc32(crc, std::span(chunk.data(), n));
    }
    return crc;
}
