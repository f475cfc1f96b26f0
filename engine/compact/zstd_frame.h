// One zstd frame, optionally made against a reference (OLD, for the compact
// form's literals): the bytes of the reference are matched as if they came
// just before the frame's content, and the same reference must be given to
// read it back. Frames are written without zstd's magic number and with their
// content size: a compact patch carries several, and at its scale the four
// bytes of each magic are worth keeping.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace krx {

using ByteSpan = std::span<const std::uint8_t>;

// Compresses data into one frame at the given zstd level. Throws
// std::bad_alloc when zstd runs out of memory.
std::vector<std::uint8_t> CompressFrame(ByteSpan data, ByteSpan reference, int level);

// Reads one frame's content a piece at a time, so that content larger than
// memory can be: the decoder holds its window (never more than the content)
// and a piece, not the content. A frame that does not state its content
// size, states more than maxSize or than the frame could hold, is damaged,
// was made against another reference, or does not end where its bytes end,
// reads as damaged (ok() false).
class FrameReader {
  public:
    static constexpr std::size_t kMaxPiece = std::size_t{1} << 17;

    FrameReader(ByteSpan frame, ByteSpan reference, std::uint64_t maxSize);
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // The content size the frame states; 0 when it is damaged.
    std::uint64_t Size() const { return size_; }
    // The next n bytes of content (n at most kMaxPiece), valid until the
    // next call; empty, and ok() false, when the content ends before them or
    // the frame is damaged. Throws std::bad_alloc when zstd runs out of memory.
    ByteSpan Read(std::size_t n);
    // True when the whole content has been read and the frame ended with it.
    bool Finished();
    bool ok() const { return ok_; }

  private:
    bool Step();

    struct Context;
    std::unique_ptr<Context> context_;
    ByteSpan frame_;
    std::size_t framePos_ = 0;
    std::vector<std::uint8_t> piece_;
    std::size_t begin_ = 0, end_ = 0;  // the bytes of piece_ not read yet
    std::uint64_t size_ = 0;
    std::uint64_t left_ = 0;  // content not yet decoded
    bool ended_ = false;      // the decoder saw the frame's end
    bool ok_ = false;
};

// The most bytes a frame of frameSize bytes can expand to. A reader checks a
// claimed size against it before it allocates the room.
std::uint64_t MaxFrameContent(std::uint64_t frameSize);

}  // namespace krx
