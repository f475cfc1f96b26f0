// Little byte streams for the compact form: a writer that appends numbers and
// bytes, and a reader that never reads past its span. A reader that runs out
// yields zeros and remembers it, so a caller checks ok() once at the end
// instead of after every read.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace krx {

class ByteWriter {
  public:
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    // LEB128: seven bits a byte, low bits first, the high bit set on all but the last.
    void Varint(std::uint64_t v) {
        for (; v >= 0x80; v >>= 7) U8(static_cast<std::uint8_t>(v | 0x80));
        U8(static_cast<std::uint8_t>(v));
    }
    // A signed number with its sign in the low bit, so that small numbers of
    // either sign take one byte.
    void SignedVarint(std::int64_t v) {
        Varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
    }
    void Bytes(std::span<const std::uint8_t> v) { bytes_.insert(bytes_.end(), v.begin(), v.end()); }
    std::vector<std::uint8_t>& Data() { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> in) : in_(in) {}
    std::uint8_t U8() {
        if (pos_ >= in_.size()) {
            ok_ = false;
            return 0;
        }
        return in_[pos_++];
    }
    std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | U8() << 8); }
    std::uint32_t U32() {
        const std::uint32_t lo = U16();
        return lo | std::uint32_t{U16()} << 16;
    }
    std::uint64_t Varint() {
        std::uint64_t v = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            const std::uint8_t b = U8();
            v |= std::uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0) return v;
        }
        ok_ = false;  // more than ten bytes: no number of ours
        return 0;
    }
    std::int64_t SignedVarint() {
        const std::uint64_t v = Varint();
        return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
    }
    // The next n bytes, or an empty span (and ok() false) when fewer are left.
    std::span<const std::uint8_t> Bytes(std::uint64_t n) {
        if (n > Left()) {
            ok_ = false;
            pos_ = in_.size();
            return {};
        }
        const auto span = in_.subspan(pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return span;
    }
    std::uint64_t Left() const { return in_.size() - pos_; }
    bool ok() const { return ok_; }

  private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace krx
