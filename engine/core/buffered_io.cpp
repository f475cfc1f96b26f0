#include "buffered_io.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "crc.h"

namespace krx {

BufferedReader::BufferedReader(std::FILE* stream, std::size_t capacity)
    : stream_(stream), buffer_(capacity) {
    const long here = std::ftell(stream);
    base_ = here < 0 ? 0 : static_cast<std::uint64_t>(here);
}

bool BufferedReader::Refill() {
    base_ += end_;
    pos_ = end_ = 0;
    if (!streamAtEnd_) {
        std::fseek(stream_, static_cast<long>(base_), SEEK_SET);
        streamAtEnd_ = true;
    }
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), stream_);
    return end_ > 0;
}

std::size_t BufferedReader::ReadAcross(std::uint8_t* dst, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        if (pos_ == end_ && !Refill()) break;
        const std::size_t take = std::min(n - done, end_ - pos_);
        std::memcpy(dst + done, buffer_.data() + pos_, take);
        pos_ += take;
        done += take;
    }
    return done;
}

void BufferedReader::Seek(std::uint64_t offset) {
    if (offset >= base_ && offset <= base_ + end_) {
        pos_ = static_cast<std::size_t>(offset - base_);
        return;
    }
    // Outside the buffer: start an empty buffer at the new offset; the next
    // Refill moves the stream there.
    base_ = offset;
    pos_ = end_ = 0;
    streamAtEnd_ = false;
}

BufferedWriter::BufferedWriter(std::FILE* stream, std::size_t capacity)
    : stream_(stream), buffer_(capacity) {}

void BufferedWriter::Flush() {
    // A failed write only marks the writer: the apply then proves NEW by
    // reading it back, and that CRC check catches whatever did not arrive.
    if (used_ > 0) {
        crc_ = Crc32(crc_, std::span(buffer_.data(), used_));
        if (std::fwrite(buffer_.data(), 1, used_, stream_) != used_) failed_ = true;
    }
    used_ = 0;
}

}  // namespace krx
