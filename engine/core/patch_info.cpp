// KRX_ReadPatchInfo: every header field, for callers that need more than
// KRX_ReadHead's fixed record (NEW's CRC-32 and size above all), from a file
// or from bytes already in memory (a patch carried inside a kit).
#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "file.h"
#include "format.h"
#include "krx.h"

namespace {

// Copies a fixed field that may lack a NUL into a text that has one.
template <std::size_t N, std::size_t M>
void CopyText(char (&dst)[N], const char (&src)[M]) {
    static_assert(N > M);
    std::memset(dst, 0, N);
    std::memcpy(dst, src, strnlen(src, M));
}

int16_t Report(std::span<const std::uint8_t, krx::kHeaderSize> raw, KrxPatchInfo* info) {
    const krx::KrxHeader h = krx::DecodeHeader(raw);
    if (!krx::HasMagicAnyCase(h)) return -1;

    KrxPatchInfo full{};
    full.StructSize = info->StructSize;
    full.OldCrc = h.OldCrc;
    full.NewCrc = h.NewCrc;
    full.NewSize = h.NewSize;
    full.NewAccessTime = h.NewAccessTime;
    full.NewWriteTime = h.NewWriteTime;
    full.BlockCount = h.BlockCount;
    full.BitAreaSize = h.BitAreaSize;
    full.LiteralOffset = h.LiteralOffset;
    full.BlockSize = h.BlockSize;
    full.HasPassword = h.PasswordCrc != 0 ? 1 : 0;
    full.SpareTime = h.SpareTime;
    full.PasswordCrc = h.PasswordCrc;
    full.Aux1 = h.Aux1;
    full.Aux2 = h.Aux2;
    full.Aux3 = h.Aux3;
    full.CommentLen = h.CommentLen;
    full.LabelLen = h.LabelLen;
    full.Name1Len = h.Name1Len;
    full.Name2Len = h.Name2Len;
    full.AuxByte = h.AuxByte;
    CopyText(full.Magic, h.Magic);
    CopyText(full.Version, h.Version);
    CopyText(full.CreatorText, h.CreatorText);
    std::memcpy(info, &full, std::min<std::size_t>(info->StructSize, sizeof full));
    return krx::HasExactVersion(h) ? 1 : -2;
}

}  // namespace

extern "C" int16_t KRX_ReadPatchInfo(const char* path, KrxPatchInfo* info) {
    krx::File file = krx::File::OpenToRead(path);
    if (!file) return 0;
    std::array<std::uint8_t, krx::kHeaderSize> raw{};
    (void)std::fread(raw.data(), 1, raw.size(), file.get());
    return Report(raw, info);
}

extern "C" int16_t KRX_ReadPatchInfoFromMemory(const void* data, size_t size, KrxPatchInfo* info) {
    std::array<std::uint8_t, krx::kHeaderSize> raw{};
    if (size > 0) std::memcpy(raw.data(), data, std::min(size, raw.size()));
    return Report(raw, info);
}
