// The CRC-32 of the self-contained kit. The engine and the payload store take
// nothing from libdeflate but libdeflate_crc32, whose folding code and slicing
// tables would be 12 KB of the kit; this one, defined in the program itself,
// keeps the linker from taking libdeflate's. It is the same function (the
// reflected polynomial 0xEDB88320, taking and returning the finished value),
// a byte at a time: the kit reads a few files once, where the difference in
// speed is lost in the reading.
#include <libdeflate.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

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

}  // namespace

extern "C" std::uint32_t libdeflate_crc32(std::uint32_t crc, const void* buffer, std::size_t len) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t c = ~crc;
    for (std::size_t i = 0; i < len; ++i) c = kTable[(c ^ bytes[i]) & 0xFFu] ^ (c >> 8);
    return ~c;
}
