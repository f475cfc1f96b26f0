#define ZSTD_STATIC_LINKING_ONLY  // the magicless frame format
#include "zstd_frame.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <new>

namespace krx {
namespace {

struct CctxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DctxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// The window must reach from the end of the content back to the first byte
// of the reference, or the start of OLD could not be matched.
int WindowLog(std::uint64_t reach) {
    const auto log = static_cast<int>(std::bit_width(std::max<std::uint64_t>(reach, 1) - 1));
    return std::clamp(log, ZSTD_WINDOWLOG_MIN, ZSTD_WINDOWLOG_MAX_64);
}

// Beyond zstd's default window the long-distance matcher finds what the
// regular match finder's tables no longer reach, as `zstd --long` does.
constexpr int kLongWindowLog = 27;

constexpr int kLevelHashLog = 22;
constexpr int kLevelChainLog = 24;
constexpr int kHashBelowWindow = 3;
constexpr int kChainBelowWindow = 2;

void Check(std::size_t code) {
    if (ZSTD_isError(code)) throw std::bad_alloc();
}

}  // namespace

std::vector<std::uint8_t> CompressFrame(ByteSpan data, ByteSpan reference, int level) {
    const std::unique_ptr<ZSTD_CCtx, CctxFree> cctx(ZSTD_createCCtx());
    if (!cctx) throw std::bad_alloc();
    ZSTD_CCtx* c = cctx.get();
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level));
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_format, ZSTD_f_zstd1_magicless));
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0));
    if (!reference.empty()) {
        const int windowLog = WindowLog(reference.size() + data.size());
        Check(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog));
        // Level 19's tables (2^22 hash and 2^24 chain entries of 4 bytes, 80
        // MiB) are sized for the largest window; sized from this one instead
        // they take about 1.5 times OLD, which keeps a compact diff within
        // its memory for a few bytes more of frame.
        Check(ZSTD_CCtx_setParameter(
            c, ZSTD_c_hashLog,
            std::clamp(windowLog - kHashBelowWindow, ZSTD_HASHLOG_MIN, kLevelHashLog)));
        Check(ZSTD_CCtx_setParameter(
            c, ZSTD_c_chainLog,
            std::clamp(windowLog - kChainBelowWindow, ZSTD_CHAINLOG_MIN, kLevelChainLog)));
        if (windowLog > kLongWindowLog) {
            Check(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1));
        }
        Check(ZSTD_CCtx_refPrefix(c, reference.data(), reference.size()));
    }
    std::vector<std::uint8_t> frame(ZSTD_compressBound(data.size()));
    const std::size_t size =
        ZSTD_compress2(c, frame.data(), frame.size(), data.data(), data.size());
    Check(size);
    frame.resize(size);
    return frame;
}

bool DecompressFrame(ByteSpan frame, ByteSpan reference, std::span<std::uint8_t> out) {
    const std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(ZSTD_createDCtx());
    if (!dctx) throw std::bad_alloc();
    ZSTD_DCtx* d = dctx.get();
    if (ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_format, ZSTD_f_zstd1_magicless)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX_64))) {
        return false;
    }
    if (!reference.empty() &&
        ZSTD_isError(ZSTD_DCtx_refPrefix(d, reference.data(), reference.size()))) {
        return false;
    }
    const std::size_t size =
        ZSTD_decompressDCtx(d, out.data(), out.size(), frame.data(), frame.size());
    return !ZSTD_isError(size) && size == out.size();
}

std::uint64_t MaxFrameContent(std::uint64_t frameSize) {
    // The densest frame repeats one byte: a 4-byte block (3 bytes of block
    // header and the byte) stands for a whole block of 128 KiB.
    return (frameSize / 4 + 1) * ZSTD_BLOCKSIZE_MAX;
}

}  // namespace krx
