// KRX_ReadHead: a look into a patch file without applying it. Works on a
// private copy of the header and leaves the engine's state alone, so it is
// safe at any time, also from a progress callback.
#include <algorithm>
#include <cstring>

#include "file.h"
#include "header_stream.h"
#include "krx.h"

extern "C" int16_t KRX_ReadHead(const char* path, KrxHeaderInfo* info) {
    krx::File file = krx::File::OpenToRead(path);
    if (!file) return 0;

    krx::KrxHeader header;
    krx::ReadHeaderBlock(file.get(), header);
    if (!krx::HasMagicAnyCase(header)) return -1;

    int16_t result = -2;
    if (krx::HasExactVersion(header)) {
        // A file that ends inside its texts still reports what it holds.
        krx::ReadTexts(file.get(), header, {info->Label, info->Name1, info->Name2, info->Comment});
        result = 1;
    }
    file.Close();

    // The version field has room for six characters; a field without a NUL
    // is cut there instead of being read past.
    std::memset(info->Version, 0, sizeof info->Version);
    std::memcpy(info->Version, header.Version, strnlen(header.Version, sizeof header.Version));
    info->OldCrc = header.OldCrc;
    info->BlockSize = header.BlockSize;
    info->BlockCount = header.BlockCount;
    info->HasPassword = header.PasswordCrc != 0 ? 1 : 0;
    return result;
}
