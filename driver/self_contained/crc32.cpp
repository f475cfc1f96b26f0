// The CRC-32 of the self-contained kit. The engine and the payload store take
// nothing from libdeflate but libdeflate_crc32, whose code for every kind of
// processor and slicing tables would be 12 KB of the kit; this one, defined
// in the program itself, keeps the linker from taking libdeflate's. It is the
// same function (taking and returning the finished value). The kit runs every
// installed file, every backup and every rebuilt file through it, a few
// megabytes a run: where the processor multiplies without carries (PCLMULQDQ,
// x86-64 processors since 2010) it folds 64 bytes a step, about twenty times
// faster than tables; the rest, and other processors, take eight bytes a step
// through tables derived at first use from the engine's own (KRX_CrcByte),
// which live in zero-filled memory, not in the file.
#include <libdeflate.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
#define TREVIK_CLMUL __attribute__((target("pclmul,sse4.1")))

TREVIK_CLMUL __m128i Load(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x carried 128 bits further by the constant pair k, plus the next 16 bytes.
TREVIK_CLMUL __m128i FoldInto(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The CRC register after len bytes at p (len a multiple of 16, at least 64),
// by folding with carry-less multiplication: four lanes of 16 bytes carried
// 512 bits on, folded into one, carried 128 bits on, then reduced to 32 bits
// (Barrett). The constants are powers of x modulo the CRC polynomial, in its
// bit-reflected form.
TREVIK_CLMUL std::uint32_t FoldBlocks(const std::uint8_t* p, std::size_t len, std::uint32_t c) {
    const __m128i by512 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i by128 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i by64 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
    for (p += 64, len -= 64; len >= 64; p += 64, len -= 64) {
        x1 = FoldInto(x1, by512, Load(p));
        x2 = FoldInto(x2, by512, Load(p + 16));
        x3 = FoldInto(x3, by512, Load(p + 32));
        x4 = FoldInto(x4, by512, Load(p + 48));
    }
    x1 = FoldInto(FoldInto(FoldInto(x1, by128, x2), by128, x3), by128, x4);
    for (; len >= 16; p += 16, len -= 16) x1 = FoldInto(x1, by128, Load(p));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, by128, 0x10));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4),
                       _mm_clmulepi64_si128(_mm_and_si128(x1, low32), by64, 0x00));
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, q), 1));
}

bool CanFold() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_PCLMUL) != 0 && (c & bit_SSE4_1) != 0;
}
#endif

}  // namespace

extern "C" std::uint32_t libdeflate_crc32(std::uint32_t crc, const void* buffer, std::size_t len) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t c = ~crc;
#if defined(__x86_64__)
    static const bool fold = CanFold();
    if (fold && len >= 64) {
        const std::size_t blocks = len & ~std::size_t{15};
        c = FoldBlocks(p, blocks, c);
        p += blocks;
        len -= blocks;
    }
#endif
    static const Slices slices;
    const auto& t = slices.table;
    for (; len >= 8; len -= 8, p += 8) {
        const std::uint32_t lo = c ^ LoadLittle32(p);
        const std::uint32_t hi = LoadLittle32(p + 4);
        c = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
    }
    for (; len > 0; --len, ++p) c = t[0][(c ^ *p) & 0xFFu] ^ (c >> 8);
    return ~c;
}
