#define ZSTD_STATIC_LINKING_ONLY  // the magicless frame format
#include "zstd_frame.h"

#include <zstd.h>
#include <zstd_errors.h>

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

struct FrameReader::Context {
    std::unique_ptr<ZSTD_DCtx, DctxFree> dctx{ZSTD_createDCtx()};
};

FrameReader::FrameReader(ByteSpan frame, ByteSpan reference, std::uint64_t maxSize)
    : context_(std::make_unique<Context>()), frame_(frame) {
    ZSTD_DCtx* d = context_->dctx.get();
    if (d == nullptr) throw std::bad_alloc();
    ZSTD_frameHeader header{};
    if (ZSTD_getFrameHeader_advanced(&header, frame.data(), frame.size(), ZSTD_f_zstd1_magicless) !=
            0 ||
        header.frameType != ZSTD_frame || header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN ||
        header.frameContentSize > maxSize ||
        header.frameContentSize > MaxFrameContent(frame.size())) {
        return;
    }
    if (ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_format, ZSTD_f_zstd1_magicless)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX_64))) {
        return;
    }
    if (!reference.empty() &&
        ZSTD_isError(ZSTD_DCtx_refPrefix(d, reference.data(), reference.size()))) {
        return;
    }
    size_ = left_ = header.frameContentSize;
    piece_.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(size_, 1, 2 * kMaxPiece)));
    ok_ = true;
}

FrameReader::~FrameReader() = default;

// One step of the decoder into the room after the unread bytes. False when
// it can make none: the frame is damaged, or its bytes ran out before its end.
bool FrameReader::Step() {
    if (begin_ == end_) begin_ = end_ = 0;
    ZSTD_inBuffer in{frame_.data(), frame_.size(), framePos_};
    ZSTD_outBuffer out{piece_.data(), piece_.size(), end_};
    const std::size_t code = ZSTD_decompressStream(context_->dctx.get(), &out, &in);
    if (ZSTD_isError(code)) {
        if (ZSTD_getErrorCode(code) == ZSTD_error_memory_allocation) throw std::bad_alloc();
        return false;
    }
    const std::size_t made = out.pos - end_;
    if (made > left_) return false;
    const bool progress = made != 0 || in.pos != framePos_;
    left_ -= made;
    end_ = out.pos;
    framePos_ = in.pos;
    ended_ = code == 0;
    return progress || ended_;
}

ByteSpan FrameReader::Read(std::size_t n) {
    if (n > kMaxPiece) ok_ = false;
    if (ok_ && end_ - begin_ < n) {
        // The unread bytes go to the front, so that a piece is whole.
        std::copy(piece_.begin() + static_cast<std::ptrdiff_t>(begin_),
                  piece_.begin() + static_cast<std::ptrdiff_t>(end_), piece_.begin());
        end_ -= begin_;
        begin_ = 0;
        while (ok_ && end_ < n) ok_ = !ended_ && Step();
    }
    if (!ok_) return {};
    const ByteSpan bytes(piece_.data() + begin_, n);
    begin_ += n;
    return bytes;
}

bool FrameReader::Finished() {
    // The frame's end may show only after its last byte of content: an empty
    // last block, or the decoder's own last step.
    while (ok_ && !ended_ && begin_ == end_ && left_ == 0) ok_ = Step();
    return ok_ && ended_ && begin_ == end_ && left_ == 0 && framePos_ == frame_.size();
}

std::uint64_t MaxFrameContent(std::uint64_t frameSize) {
    // The densest frame repeats one byte: a 4-byte block (3 bytes of block
    // header and the byte) stands for a whole block of 128 KiB.
    return (frameSize / 4 + 1) * ZSTD_BLOCKSIZE_MAX;
}

}  // namespace krx
