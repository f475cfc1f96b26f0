// KRX_ReadPatchInfo: the header's numbers, for callers that need more than
// KRX_ReadHead's fixed record (NEW's CRC-32 and size above all).
#include <algorithm>
#include <cstring>

#include "file.h"
#include "krx.h"
#include "texts.h"

// The result is 0 when the file cannot be opened, -1 when the magic is missing, -2 for a matching
// magic of another version, and 1 otherwise.
extern "C" int16_t KRX_ReadPatchInfo(const char* path, KrxPatchInfo* info) {
    krx::File file = krx::File::Open(path, "rb");
    if (!file) return 0;
    krx::KrxHeader header;
    krx::ReadHeaderBlock(file.get(), header);
    if (!krx::HasMagicAnyCase(header)) return -1;

    KrxPatchInfo full{};
    full.StructSize = info->StructSize;
    full.OldCrc = header.OldCrc;
    full.NewCrc = header.NewCrc;
    full.NewSize = header.NewSize;
    full.NewAccessTime = header.NewAccessTime;
    full.NewWriteTime = header.NewWriteTime;
    full.BlockCount = header.BlockCount;
    full.BitAreaSize = header.BitAreaSize;
    full.LiteralOffset = header.LiteralOffset;
    full.BlockSize = header.BlockSize;
    full.HasPassword = header.PasswordCrc != 0 ? 1 : 0;
    // The info is built in a zeroed full record and only StructSize bytes are copied, so a caller
    // with a smaller, older struct gets just the fields it has room for.
    std::memcpy(info, &full, std::min<std::size_t>(info->StructSize, sizeof full));
    return krx::HasExactVersion(header) ? 1 : -2;
}
