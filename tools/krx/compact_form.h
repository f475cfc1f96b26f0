// What the krx commands share about the compact form of a patch: telling it
// apart from a KRX file, and saying why a conversion failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace krxtool {

// True when the file at path starts with the compact form's magic.
bool IsCompactFile(const std::string& path);

// The files of a conversion, as the user named them.
struct ConversionFiles {
    std::string old, input, output;
};

// krx's message for an engine status of KRX_CompactPatch or
// KRX_ExpandPatch: the file it concerns, what is wrong with it, the status
// number. `what` says what failed ("cannot expand patch").
int ConversionFailure(std::string_view what, std::int16_t status, const ConversionFiles& files);

}  // namespace krxtool
