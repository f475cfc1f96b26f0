// The block decoder: rebuilds NEW from OLD and a patch body (bit area and
// literal area), block by block.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "format.h"

namespace krx {

// A read cursor over the unscrambled bit area, least significant bit first.
// It never reads past the area: once the bits are used up it yields 0 and
// reports Exhausted(), so a damaged file cannot walk the cursor off the end.
struct BitCursor {
    const std::uint8_t* data;
    std::uint64_t sizeBits;
    std::uint64_t pos = 0;

    bool Exhausted() const { return pos >= sizeBits; }
};

inline unsigned GetBit(BitCursor& bits) {
    if (bits.Exhausted()) return 0;
    const unsigned bit = (bits.data[bits.pos >> 3] >> (bits.pos & 7)) & 1u;
    ++bits.pos;
    return bit;
}

// Fills n bytes from the next 8 * n bits, bit k of each byte from the k-th bit read.
inline void GetBitBytes(BitCursor& bits, std::uint8_t* dst, std::int16_t n) {
    for (std::int16_t i = 0; i < n; ++i) {
        std::uint8_t byte = 0;
        for (unsigned k = 0; k < 8; ++k) byte = static_cast<std::uint8_t>(byte | GetBit(bits) << k);
        dst[i] = byte;
    }
}

// The offset of a kind-2 record, from the next 24 bits.
inline std::uint32_t GetJumpOffset(BitCursor& bits) {
    std::array<std::uint8_t, kJumpOffsetSize> raw;
    GetBitBytes(bits, raw.data(), kJumpOffsetSize);
    return DecodeJumpOffset(raw);
}

class OldInput;

// Decodes the body of the patch with header h; key unscrambles its bit area
// (0 for an unprotected patch). The patch stream stands at the first byte of
// the bit area; NEW is empty. Returns 0, or 1 when the bit area cannot be
// allocated. Opens and closes no stream. newCrc receives the CRC-32 of what
// was written to NEW when the stream took all of it, and stays empty when a
// write failed.
std::int16_t DecodeBlocks(const KrxHeader& h, std::uint8_t key, const OldInput& old,
                          std::FILE* newStream, std::FILE* patchStream,
                          std::optional<std::uint32_t>& newCrc);

}  // namespace krx
