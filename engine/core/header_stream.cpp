#include "header_stream.h"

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
    struct Text {
        std::size_t len;
        char* dst;
        std::size_t keep;
    };
    const std::array<Text, 4> texts = {{{header.LabelLen, out.Label, kMaxTextLen},
                                        {header.Name1Len, out.Name1, kMaxTextLen},
                                        {header.Name2Len, out.Name2, kMaxTextLen},
                                        {header.CommentLen, out.Comment, kMaxCommentLen}}};
    // Bytes past the end of the file read as zero: the text the file ends in
    // keeps what was there, and every text after it is empty. Each buffer is
    // terminated either way, so a caller may print a truncated file's texts.
    bool complete = true;
    for (const Text& text : texts) {
        if (complete) {
            complete = ReadText(stream, text.len, text.dst, text.keep);
        } else {
            text.dst[0] = '\0';
        }
    }
    return complete;
}

}  // namespace krx
