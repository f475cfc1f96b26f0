// A patch read from a stream: the header block and the four texts that
// follow it, shared by the header reader and the apply.
#pragma once

#include <cstdio>

#include "format.h"

namespace krx {

// Reads the 128-byte header from the stream's current position. Returns the
// number of bytes read; a short file leaves the missing bytes zero.
std::size_t ReadHeaderBlock(std::FILE* stream, KrxHeader& header);

// Destination buffers for the texts, each NUL-terminated on return.
struct TextBuffers {
    char* Label;    // 256 bytes
    char* Name1;    // 256 bytes
    char* Name2;    // 256 bytes
    char* Comment;  // kMaxCommentLen + 1 bytes
};

// Reads Label, Name1, Name2 and Comment in file order. A comment longer than
// the buffer is cut, but all of its bytes are consumed so that the stream
// ends up at the first byte of the bit area. Returns false when the file ends
// inside the texts; the buffers then hold what was there, and the texts past
// the end are empty.
bool ReadTexts(std::FILE* stream, const KrxHeader& header, const TextBuffers& out);

}  // namespace krx
