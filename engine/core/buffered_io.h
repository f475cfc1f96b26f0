// The buffered reader and writer that keep the block decoder from paying a
// library call per 4-byte block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace krx {

// A buffer whose bytes start undefined: the reader and the writer below
// fill every byte before they use it, and clearing their 512 KB for every
// file applied was a few percent of the kit's patch phase.
class RawBuffer {
  public:
    explicit RawBuffer(std::size_t size)
        : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}
    std::uint8_t* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_;
};

// Sequential reads with cheap seeks: a seek that lands inside the current
// buffer costs nothing, which matters for patches that jump around OLD.
class BufferedReader {
  public:
    explicit BufferedReader(std::FILE* stream, std::size_t capacity = 256 * 1024);
    // Reads up to n bytes; fewer at end of file or on a read error. A read
    // from inside the buffer, nearly every literal block, stays inline.
    std::size_t Read(std::uint8_t* dst, std::size_t n) {
        if (n > end_ - pos_) return ReadAcross(dst, n);
        std::memcpy(dst, buffer_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    // One byte, for the single replacement bytes of kind-1 blocks; the
    // common case stays inline. Leaves *dst alone at end of file.
    void ReadByte(std::uint8_t* dst) {
        if (pos_ < end_)
            *dst = buffer_[pos_++];
        else
            Read(dst, 1);
    }
    void Seek(std::uint64_t offset);
    std::uint64_t Tell() const { return base_ + pos_; }

  private:
    bool Refill();
    std::size_t ReadAcross(std::uint8_t* dst, std::size_t n);
    std::FILE* stream_;
    RawBuffer buffer_;
    std::uint64_t base_ = 0;   // file offset of buffer_[0]
    std::size_t pos_ = 0;      // next byte in buffer_
    std::size_t end_ = 0;      // valid bytes in buffer_
    bool streamAtEnd_ = true;  // the stream's position is base_ + end_
};

class BufferedWriter {
  public:
    explicit BufferedWriter(std::FILE* stream, std::size_t capacity = 256 * 1024);
    ~BufferedWriter() { Flush(); }
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;
    // Room for n bytes (n at most the capacity) to be filled and then
    // committed. Inline: the decoder asks for every block.
    std::uint8_t* Reserve(std::size_t n) {
        if (buffer_.size() - used_ < n) Flush();
        return buffer_.data() + used_;
    }
    void Commit(std::size_t n) { used_ += n; }
    void Flush();
    // Whether every byte committed so far was handed to the stream, and the
    // CRC-32 of those bytes: what a reread of the file would give, without
    // the reread.
    bool Failed() const { return failed_; }
    std::uint32_t Crc() const { return crc_; }

  private:
    std::FILE* stream_;
    RawBuffer buffer_;
    std::size_t used_ = 0;
    std::uint32_t crc_ = 0;
    bool failed_ = false;
};

}  // namespace krx
