// CRC-32/ISO-HDLC, always passed around as the finished (complemented) value,
// so that the CRC of no data is 0 and a CRC can be extended at any point.
#pragma once

#include <cstdint>
#include <span>

namespace krx {

// Extends a finished CRC by a run of bytes; equal to KRX_CrcByte over each byte.
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace krx
