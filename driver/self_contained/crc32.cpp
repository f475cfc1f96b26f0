// The CRC-32 of the self-contained kit. The engine and the payload store take
// nothing from libdeflate but libdeflate_crc32, whose folding code and slicing
// tables would be 12 KB of the kit; this one, defined in the program itself,
// keeps the linker from taking libdeflate's. It is the same function (taking
// and returning the finished value). The kit runs every installed file, every
// backup and every rebuilt file through it, a few megabytes a run, so it takes
// eight bytes a step: its eight tables are derived at first use from the
// engine's own (KRX_CrcByte) and live in zero-filled memory, not in the file.
#include <libdeflate.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "krx.h"

namespace {

// slices[k][n]: the CRC register after byte n and k zero bytes, so that eight
// bytes are folded in with eight lookups.
struct Slices {
    std::array<std::array<std::uint32_t, 256>, 8> table;
    Slices() {
        for (std::uint32_t n = 0; n < 256; ++n) {
            // A finished CRC of all ones is a register of zero.
            table[0][n] = ~KRX_CrcByte(static_cast<std::uint8_t>(n), 0xFFFFFFFFu);
        }
        for (std::size_t k = 1; k < 8; ++k) {
            for (std::size_t n = 0; n < 256; ++n) {
                const std::uint32_t prev = table[k - 1][n];
                table[k][n] = (prev >> 8) ^ table[0][prev & 0xFFu];
            }
        }
    }
};

std::uint32_t LoadLittle32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

extern "C" std::uint32_t libdeflate_crc32(std::uint32_t crc, const void* buffer, std::size_t len) {
    static const Slices slices;
    const auto& t = slices.table;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t c = ~crc;
    for (; len >= 8; len -= 8, p += 8) {
        const std::uint32_t lo = c ^ LoadLittle32(p);
        const std::uint32_t hi = LoadLittle32(p + 4);
        c = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
    }
    for (; len > 0; --len, ++p) c = t[0][(c ^ *p) & 0xFFu] ^ (c >> 8);
    return ~c;
}
