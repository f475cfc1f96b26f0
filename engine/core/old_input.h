// OLD as the decoder reads it. Patches jump around OLD (kind-2 records), and
// a stream pays a refill for every jump that leaves its buffer, so OLD is
// held whole in memory when it is of a size that allows it; larger files are
// streamed. Loading it also yields its CRC-32, which saves the separate
// verification read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "read_buffer.h"

namespace krx {

// OLD files up to this size are decoded from memory.
inline constexpr std::uint64_t kOldInMemoryLimit = 256u << 20;

// The limit in force, kOldInMemoryLimit unless changed. Only the engine's
// tests change it, to send a small OLD down the streamed path; nothing
// outside the engine can reach it.
std::uint64_t OldInMemoryLimit();
void SetOldInMemoryLimit(std::uint64_t bytes);

class OldInput {
  public:
    // Reads OLD's CRC-32 from an open stream, keeping the bytes when they fit
    // under OldInMemoryLimit(). A read error gives the CRC of what was read,
    // which then fails the comparison with the expected CRC.
    static OldInput Load(std::FILE* stream, const char* path);
    // No OLD at all: a patch that makes a file from nothing reads it as an
    // empty file held in memory.
    static OldInput Nothing() {
        OldInput old;
        old.inMemory_ = true;
        return old;
    }

    std::uint32_t Crc() const { return crc_; }
    bool InMemory() const { return inMemory_; }
    std::span<const std::uint8_t> Image() const { return {image_.get(), imageSize_}; }
    std::FILE* Stream() const { return stream_; }

  private:
    std::FILE* stream_ = nullptr;
    ReadBuffer image_;
    std::size_t imageSize_ = 0;
    bool inMemory_ = false;
    std::uint32_t crc_ = 0;
};

// Reads from OLD held in memory, with the same contract as BufferedReader.
class MemoryReader {
  public:
    explicit MemoryReader(std::span<const std::uint8_t> data) : data_(data) {}
    // Inline: the decoder calls it for every block, mostly for 4 bytes.
    std::size_t Read(std::uint8_t* dst, std::size_t n) {
        // Blocks of 4 bytes, the usual size, are nearly every read: a copy
        // of fixed size is one move instead of a call.
        if (n == 4 && pos_ + 4 <= data_.size()) {
            std::memcpy(dst, data_.data() + pos_, 4);
            pos_ += 4;
            return 4;
        }
        if (pos_ >= data_.size()) return 0;
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, data_.size() - pos_));
        std::memcpy(dst, data_.data() + pos_, take);
        pos_ += take;
        return take;
    }
    void Seek(std::uint64_t offset) { pos_ = offset; }

  private:
    std::span<const std::uint8_t> data_;
    std::uint64_t pos_ = 0;
};

}  // namespace krx
