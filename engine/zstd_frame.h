// One zstd frame, optionally made against a reference (OLD, for the compact
// form's literals): the bytes of the reference are matched as if they came
// just before the frame's content, and the same reference must be given to
// read it back. Frames are written without zstd's magic number and with their
// content size: a compact patch carries several, and at its scale the four
// bytes of each magic are worth keeping.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace krx {

using ByteSpan = std::span<const std::uint8_t>;

// Compresses data into one frame at the given zstd level. Throws
// std::bad_alloc when zstd runs out of memory.
std::vector<std::uint8_t> CompressFrame(ByteSpan data, ByteSpan reference, int level);

// Decompresses one frame into exactly out.size() bytes. False for a frame
// that is damaged, made against another reference, or of another size.
bool DecompressFrame(ByteSpan frame, ByteSpan reference, std::span<std::uint8_t> out);

// The most bytes a frame of frameSize bytes can expand to. A reader checks a
// claimed size against it before it allocates the room.
std::uint64_t MaxFrameContent(std::uint64_t frameSize);

}  // namespace krx
