// The block decoder: rebuilds NEW from OLD and a patch body (bit area and
// literal area), block by block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "records.h"

namespace krx {

class OldInput;

// Decodes the body of the patch with header h; key unscrambles its bit area
// (0 for an unprotected patch). The patch stream stands at the first byte of
// the bit area; NEW is empty. Returns 0, or 1 when the bit area cannot be
// allocated. Opens and closes no stream. newCrc receives the CRC-32 of what
// was written to NEW when the stream took all of it, and stays empty when a
// write failed.
std::int16_t DecodeBlocks(const KrxHeader& h, std::uint8_t key, const OldInput& old,
                          std::FILE* newStream, std::FILE* patchStream,
                          std::optional<std::uint32_t>& newCrc);

}  // namespace krx
