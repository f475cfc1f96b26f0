// Little-endian byte streams, the one place the engine and the kit spell a
// byte order: a writer that appends numbers and bytes, and a reader that
// never reads past its span. A reader that runs out yields zeros and
// remembers it, so a caller checks ok() once at the end instead of after
// every read.
//
// Both serve field lists: a template that names a record's fields in order
// (Field() for a number, as wide as its type, or a text of fixed length;
// Varint(); Tag() for bytes that must be there; Bytes(field, n) for n bytes
// kept as they are) reads the record with a ByteReader and writes it with a
// ByteWriter, so that no layout is spelled once per direction, nor an offset
// anywhere.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace krx {

template <typename T>
concept FixedNumber = std::is_integral_v<T> || std::is_enum_v<T>;

class ByteWriter {
  public:
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U16(std::uint16_t v) { Field(v); }
    void U32(std::uint32_t v) { Field(v); }
    template <FixedNumber T>
    void Field(T v) {
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            U8(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
        }
    }
    template <std::size_t N>
    void Field(const char (&text)[N]) {
        Bytes({reinterpret_cast<const std::uint8_t*>(text), N});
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
    void Tag(std::span<const std::uint8_t> tag) { Bytes(tag); }
    void Bytes(std::span<const std::uint8_t> v) { bytes_.insert(bytes_.end(), v.begin(), v.end()); }
    // A field of bytes kept as they are: v, whose size a reader is told as n.
    void Bytes(std::span<const std::uint8_t> v, std::uint64_t /*n*/) { Bytes(v); }
    // A writer never runs out, so a field list can stop where a reader did.
    bool ok() const { return true; }
    std::vector<std::uint8_t>& Data() { return bytes_; }
    // What was written, as a record of N bytes: those after the last field are zero.
    template <std::size_t N>
    std::array<std::uint8_t, N> Record() const {
        std::array<std::uint8_t, N> record{};
        std::copy_n(bytes_.begin(), std::min(N, bytes_.size()), record.begin());
        return record;
    }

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
    std::uint16_t U16() { return Number<std::uint16_t>(); }
    std::uint32_t U32() { return Number<std::uint32_t>(); }
    template <FixedNumber T>
    void Field(T& v) {
        v = Number<T>();
    }
    template <std::size_t N>
    void Field(char (&text)[N]) {
        const std::span<const std::uint8_t> bytes = Bytes(N);
        if (!bytes.empty()) std::memcpy(text, bytes.data(), N);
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
    void Varint(std::uint64_t& v) { v = Varint(); }
    std::int64_t SignedVarint() {
        const std::uint64_t v = Varint();
        return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
    }
    void SignedVarint(std::int64_t& v) { v = SignedVarint(); }
    // Bytes that must be there: any others (or too few) make ok() false.
    void Tag(std::span<const std::uint8_t> tag) {
        const std::span<const std::uint8_t> bytes = Bytes(tag.size());
        if (!std::equal(tag.begin(), tag.end(), bytes.begin(), bytes.end())) ok_ = false;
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
    void Bytes(std::span<const std::uint8_t>& v, std::uint64_t n) { v = Bytes(n); }
    std::uint64_t Left() const { return in_.size() - pos_; }
    bool ok() const { return ok_; }

  private:
    // One bounds check for the whole number: zero when it is not all there.
    template <FixedNumber T>
    T Number() {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t{U8()} << (8 * i);
        return static_cast<T>(v);
    }

    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace krx
