// Memory for a large buffer that one read fills at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace krx {

// Frees a ReadBuffer, not zeroed first as it is read over at once: mapped
// pages (mapped bytes) or an array from new[] (mapped 0).
struct ReadBufferMemory {
    std::size_t mapped = 0;
    void operator()(std::uint8_t* p) const;
};
using ReadBuffer = std::unique_ptr<std::uint8_t[], ReadBufferMemory>;

// size bytes, not initialised, for a read to fill. A large buffer is mapped
// with its pages already in place: left to fault in one page at a time as
// the read fills it, the pages cost about as much as the read itself.
ReadBuffer AllocateReadBuffer(std::size_t size);

}  // namespace krx
