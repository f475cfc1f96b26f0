#include "texts.h"

#include <array>
#include <cstring>

namespace krx {
namespace {

// Reads len bytes, keeps the first `keep` of them in dst (which has room for
// keep + 1) and NUL-terminates what was kept.
bool ReadText(std::FILE* stream, std::size_t len, char* dst, std::size_t keep) {
    const std::size_t wanted = std::min(len, keep);
    const std::size_t got = std::fread(dst, 1, wanted, stream);
    dst[got] = '\0';
    if (got < wanted) return false;
    for (std::size_t rest = len - wanted; rest > 0; --rest) {
        if (std::fgetc(stream) == EOF) return false;
    }
    return true;
}

}  // namespace

std::size_t ReadHeaderBlock(std::FILE* stream, KrxHeader& header) {
    std::array<std::uint8_t, kHeaderSize> raw{};
    const std::size_t got = std::fread(raw.data(), 1, raw.size(), stream);
    header = DecodeHeader(raw);
    return got;
}

bool ReadTexts(std::FILE* stream, const KrxHeader& header, const TextBuffers& out) {
    return ReadText(stream, header.LabelLen, out.Label, kMaxTextLen) &&
           ReadText(stream, header.Name1Len, out.Name1, kMaxTextLen) &&
           ReadText(stream, header.Name2Len, out.Name2, kMaxTextLen) &&
           ReadText(stream, header.CommentLen, out.Comment, kMaxCommentLen);
}

}  // namespace krx
