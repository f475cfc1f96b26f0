// The CRC-32 of the self-contained kit. The engine and the payload store take
// nothing from libdeflate but libdeflate_crc32, whose folding code and slicing
// tables would be 12 KB of the kit; this one, defined in the program itself,
// keeps the linker from taking libdeflate's. It is the same function (taking
// and returning the finished value), a byte at a time through the engine's
// own table: the kit reads a few files once, where the difference in speed is
// lost in the reading.
#include <libdeflate.h>

#include <cstddef>
#include <cstdint>

#include "krx.h"

extern "C" std::uint32_t libdeflate_crc32(std::uint32_t crc, const void* buffer, std::size_t len) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < len; ++i) crc = KRX_CrcByte(bytes[i], crc);
    return crc;
}
