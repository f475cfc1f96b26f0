// The decoders of zstd's pre-1.0 frame formats (v0.5 to v0.7), refused.
//
// Debian's libzstd is built with those decoders, and its frame decoder calls
// them for a frame that starts with one of their magic numbers; being one
// section per object, they cannot be collected, and would be almost half of
// the kit's zstd. The kit only ever expands frames that trevik-pack wrote:
// current frames without their magic number and without a checksum, whose
// first byte (the frame header descriptor, checksum bit clear) can never be
// the first byte of an old magic number (0x25 to 0x27, checksum bit set).
// These definitions, which answer as zstd's own do for a frame they cannot
// read, keep the linker from taking the real ones. They are weak: should the
// library ever need the real decoders for another reason, the real ones win.
#include <cstddef>

namespace {

// zstd's error codes are the negated codes in a size_t; 10 is "unknown
// frame descriptor" (ZSTD_error_prefix_unknown).
constexpr std::size_t kUnknownFrame = static_cast<std::size_t>(-10);
constexpr unsigned long long kContentSizeError = static_cast<unsigned long long>(-2);

void NoFrame(std::size_t* compressedSize, unsigned long long* contentBound) {
    *compressedSize = kUnknownFrame;
    *contentBound = kContentSizeError;
}

}  // namespace

#define TREVIK_REFUSE_ZSTD_LEGACY(v)                                                               \
    extern "C" __attribute__((weak)) void* ZSTD##v##_createDCtx() {                                \
        return nullptr;                                                                            \
    }                                                                                              \
    extern "C" __attribute__((weak)) std::size_t ZSTD##v##_freeDCtx(void*) {                       \
        return 0;                                                                                  \
    }                                                                                              \
    extern "C" __attribute__((weak)) std::size_t ZSTD##v##_decompress_usingDict(                   \
        void*, void*, std::size_t, const void*, std::size_t, const void*, std::size_t) {           \
        return kUnknownFrame;                                                                      \
    }                                                                                              \
    extern "C" __attribute__((weak)) void ZSTD##v##_findFrameSizeInfoLegacy(                       \
        const void*, std::size_t, std::size_t* compressedSize, unsigned long long* contentBound) { \
        NoFrame(compressedSize, contentBound);                                                     \
    }                                                                                              \
    extern "C" __attribute__((weak))                                                               \
    std::size_t ZSTD##v##_getFrameParams(void*, const void*, std::size_t) {                        \
        return kUnknownFrame;                                                                      \
    }                                                                                              \
    extern "C" __attribute__((weak)) void* ZBUFF##v##_createDCtx() {                               \
        return nullptr;                                                                            \
    }                                                                                              \
    extern "C" __attribute__((weak)) std::size_t ZBUFF##v##_freeDCtx(void*) {                      \
        return 0;                                                                                  \
    }                                                                                              \
    extern "C" __attribute__((weak))                                                               \
    std::size_t ZBUFF##v##_decompressInitDictionary(void*, const void*, std::size_t) {             \
        return kUnknownFrame;                                                                      \
    }                                                                                              \
    extern "C" __attribute__((weak)) std::size_t ZBUFF##v##_decompressContinue(                    \
        void*, void*, std::size_t*, const void*, std::size_t*) {                                   \
        return kUnknownFrame;                                                                      \
    }

TREVIK_REFUSE_ZSTD_LEGACY(v05)
TREVIK_REFUSE_ZSTD_LEGACY(v06)
TREVIK_REFUSE_ZSTD_LEGACY(v07)
