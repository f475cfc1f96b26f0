// One Vantrel module. The build compiles this source into every VTRLMDnn.DLL
// and tells it, through macros, which module it is (VTRL_MODULE, VTRL_SEED)
// and which release it belongs to (VTRL_RELEASE as text, VTRL_RELEASE_CODE as
// a number such as 151). Modules differ in their codec keys, and a release
// differs from the one before only where it fixed something.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "codecs.h"

#define VANTREL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::size_t kCodecCount = 48;
constexpr auto kCodecs =
    vantrel::MakeCodecTable<VTRL_SEED>(std::make_index_sequence<kCodecCount>{});

#if VTRL_RELEASE_CODE >= 151
// Release 1.5.0 refused an output buffer exactly as large as the input,
// which is all a transform ever needs.
bool FitsOutput(std::size_t size, std::size_t capacity) {
    return capacity >= size;
}
#else
bool FitsOutput(std::size_t size, std::size_t capacity) {
    return capacity > size;
}
#endif

// Runs the chosen direction of one codec; -1 for an unknown codec or an
// output buffer that cannot take the result, else the number of bytes written.
long Run(int codec, vantrel::Transform vantrel::CodecEntry::*direction, const void* in,
         std::size_t size, void* out, std::size_t capacity) {
    if (codec < 0 || static_cast<std::size_t>(codec) >= kCodecCount) return -1;
    if (!FitsOutput(size, capacity)) return -1;
    if (size == 0) return 0;
    const std::span input(static_cast<const std::uint8_t*>(in), size);
    const std::span output(static_cast<std::uint8_t*>(out), size);
    (kCodecs[static_cast<std::size_t>(codec)].*direction)(input, output);
    return static_cast<long>(size);
}

}  // namespace

VANTREL_EXPORT const char* VantrelModuleVersion() {
    return VTRL_MODULE " " VTRL_RELEASE;
}

#if VTRL_RELEASE_CODE >= 151
VANTREL_EXPORT int VantrelModuleCodecCount() {
    return static_cast<int>(kCodecCount);
}
#endif

VANTREL_EXPORT long VantrelModuleEncode(int codec, const void* in, std::size_t size, void* out,
                                        std::size_t capacity) {
    return Run(codec, &vantrel::CodecEntry::encode, in, size, out, capacity);
}

VANTREL_EXPORT long VantrelModuleDecode(int codec, const void* in, std::size_t size, void* out,
                                        std::size_t capacity) {
    return Run(codec, &vantrel::CodecEntry::decode, in, size, out, capacity);
}
