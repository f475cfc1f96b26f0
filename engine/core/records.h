// The records of a KRX body, read and written here and nowhere else.
//
// Every block of NEW has one record in the bit area, least significant bit
// of each byte first: a two-bit kind (BlockKind), its high bit first; for a
// replace, one bit per byte of the block (1 keeps OLD's byte, 0 takes the
// next byte of the literal area); for a jump, the 24-bit offset into OLD as
// three little-endian bytes. Copies, replaces and jumps read OLD at the OLD
// cursor, which a jump moves first and every one of them advances by the
// block's length; literals leave it where it is.
//
// The decoder, the encoder's writer and its proof, and the compact form's
// streams and models all walk records: RecordWalk says where each one lies,
// ReadRecord and WriteRecord turn one into bits and back.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "format.h"

namespace krx {

// The bytes of a jump's offset, and the first offset they cannot hold.
inline constexpr std::size_t kJumpOffsetSize = 3;
inline constexpr std::uint64_t kMaxJumpOffset = std::uint64_t{1} << 8 * kJumpOffsetSize;

// A read cursor over the unscrambled bit area, least significant bit first.
// It never reads past the area: once the bits are used up it yields 0 and
// reports Exhausted(), so a damaged file cannot walk the cursor off the end.
struct BitCursor {
    const std::uint8_t* data;
    std::uint64_t sizeBits;
    std::uint64_t pos = 0;

    bool Exhausted() const { return pos >= sizeBits; }
};

inline unsigned GetBit(BitCursor& bits) {
    if (bits.Exhausted()) return 0;
    const unsigned bit = (bits.data[bits.pos >> 3] >> (bits.pos & 7)) & 1u;
    ++bits.pos;
    return bit;
}

// The bits from the cursor on, least significant first; at least
// kWindowBits of them are valid. Only for a cursor with 64 bits to go.
inline constexpr unsigned kWindowBits = 57;
inline bool HasWindow(const BitCursor& bits) {
    return bits.pos + 64 <= bits.sizeBits;
}
inline std::uint64_t PeekBits(const BitCursor& bits) {
    std::uint64_t word;
    std::memcpy(&word, bits.data + (bits.pos >> 3), sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word >> (bits.pos & 7);
}

// Where each record lies: the block of NEW it makes, and the OLD cursor its
// bytes are read from (a jump's target once the jump is taken).
class RecordWalk {
  public:
    explicit RecordWalk(const KrxHeader& h) : h_(h) {}
    bool More() const { return index_ < h_.BlockCount; }
    std::uint32_t Index() const { return index_; }
    std::uint32_t Start() const { return produced_; }
    std::uint32_t Len() const {
        return std::min<std::uint32_t>(h_.BlockSize, h_.NewSize - produced_);
    }
    std::uint64_t Cursor() const { return cursor_; }

    // Moves past the record of this kind; jumpTo is a jump's offset. Taken
    // modulo 2^64, so that a damaged offset wraps instead of overflowing.
    void Next(BlockKind kind, std::uint64_t jumpTo = 0) {
        if (kind == BlockKind::Jump) cursor_ = jumpTo;
        if (kind != BlockKind::Literal) cursor_ += Len();
        produced_ += Len();
        ++index_;
    }

  private:
    const KrxHeader& h_;
    std::uint32_t index_ = 0;
    std::uint32_t produced_ = 0;
    std::uint64_t cursor_ = 0;
};

// One record as its bits say it.
struct Record {
    BlockKind kind;
    std::uint32_t jumpTo;  // a jump's offset into OLD
    // A replace's mask: bit j (lowest first) set where byte j keeps OLD's
    // byte. Bits at and past the block's length are not defined.
    std::array<std::uint64_t, kMaxBlockSize / 64> keep;

    unsigned Keeps(std::size_t j) const { return keep[j / 64] >> (j % 64) & 1u; }
    // The mask's byte b: bits 8b to 8b + 7.
    std::uint8_t KeepByte(std::size_t b) const {
        return static_cast<std::uint8_t>(keep[b / 8] >> (b % 8 * 8));
    }
    void SetKeepByte(std::size_t b, std::uint8_t byte) {
        const unsigned shift = b % 8 * 8;
        keep[b / 8] = (keep[b / 8] & ~(std::uint64_t{0xff} << shift)) | std::uint64_t{byte}
                                                                            << shift;
    }
};

// The bytes of a mask of len bits.
constexpr std::size_t MaskBytes(std::size_t len) {
    return (len + 7) / 8;
}

// Calls each(j) for every byte j of a replace record of len bytes that
// takes a literal, in order.
template <class Each>
void ForEachReplaced(const Record& r, std::uint32_t len, Each each) {
    for (std::uint32_t w = 0; w * 64 < len; ++w) {
        const std::uint32_t n = std::min<std::uint32_t>(len - w * 64, 64);
        std::uint64_t replaced =
            ~r.keep[w] & (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1);
        for (; replaced != 0; replaced &= replaced - 1) each(w * 64 + std::countr_zero(replaced));
    }
}

// Reads the record of a block of len bytes at the cursor. Past the end of
// the area its bits read as 0, which is how the decoder treats a damaged
// patch; false when the record did not fit inside the area.
inline bool ReadRecord(BitCursor& bits, std::uint32_t len, Record& r) {
    const std::uint64_t start = bits.pos;
    unsigned kind;
    if (HasWindow(bits)) {
        // The same bits, in the same order, as GetBit would take them.
        const std::uint64_t window = PeekBits(bits);
        kind = static_cast<unsigned>((window & 1u) << 1 | (window >> 1 & 1u));
        r.kind = static_cast<BlockKind>(kind);
        if (r.kind == BlockKind::Jump) {
            r.jumpTo = static_cast<std::uint32_t>(window >> 2) & ((1u << 8 * kJumpOffsetSize) - 1);
            bits.pos += 2 + 8 * kJumpOffsetSize;
            return true;
        }
        if (r.kind == BlockKind::Replace && len <= kWindowBits - 2) {
            r.keep[0] = window >> 2 & ((std::uint64_t{1} << len) - 1);
            bits.pos += 2 + len;
            return true;
        }
        bits.pos += 2;
    } else {
        kind = GetBit(bits) << 1;
        kind |= GetBit(bits);
        r.kind = static_cast<BlockKind>(kind);
    }
    std::uint64_t need = 2;
    if (r.kind == BlockKind::Replace) {
        r.keep.fill(0);
        for (std::uint32_t j = 0; j < len; ++j)
            r.keep[j / 64] |= std::uint64_t{GetBit(bits)} << (j % 64);
        need += len;
    } else if (r.kind == BlockKind::Jump) {
        std::uint32_t offset = 0;
        for (unsigned k = 0; k < 8 * kJumpOffsetSize; ++k) offset |= GetBit(bits) << k;
        r.jumpTo = offset;
        need += 8 * kJumpOffsetSize;
    }
    return bits.pos == start + need;
}

// Bits into bytes, lowest first, gathered a word at a time: a body's bit
// area takes a few bits for every record. Each full byte goes to
// sink(byte), which returns false when it cannot take it.
template <class Sink>
class BitPacker {
  public:
    explicit BitPacker(Sink sink) : sink_(sink) {}
    // The low count bits of bits (count at most 8), lowest first.
    bool Put(unsigned bits, unsigned count) {
        word_ |= std::uint64_t{bits & ((1u << count) - 1)} << count_;
        count_ += count;
        return count_ < 56 || Flush(56);
    }
    // Moves out what is left, the last byte padded with zero bits.
    bool Finish() { return Flush(count_); }
    // The bits put so far.
    std::uint64_t Count() const { return written_ * 8 + count_; }

  private:
    // Moves the first `bits` gathered bits (a multiple of 8, or all) out.
    bool Flush(unsigned bits) {
        for (unsigned i = 0; i < bits; i += 8) {
            if (!sink_(static_cast<std::uint8_t>(word_ >> i))) return false;
            ++written_;
        }
        word_ = bits < 64 ? word_ >> bits : 0;
        count_ -= std::min(bits, count_);
        return true;
    }
    Sink sink_;
    std::uint64_t word_ = 0;
    unsigned count_ = 0;
    std::uint64_t written_ = 0;
};

// A packer's sink that appends to a vector.
struct AppendTo {
    std::vector<std::uint8_t>& bytes;
    bool operator()(std::uint8_t byte) const {
        bytes.push_back(byte);
        return true;
    }
};

// Puts the bits of record r for a block of len bytes; false when the
// packer's sink refuses them.
template <class Sink>
bool WriteRecord(BitPacker<Sink>& bits, const Record& r, std::uint32_t len) {
    const auto k = static_cast<unsigned>(r.kind);
    if (!bits.Put(k >> 1 | (k & 1u) << 1, 2)) return false;  // the high bit first
    switch (r.kind) {
        case BlockKind::Copy:
        case BlockKind::Literal:
            return true;
        case BlockKind::Replace:
            for (std::uint32_t j = 0; j < len; j += 8) {
                if (!bits.Put(r.KeepByte(j / 8), std::min<std::uint32_t>(len - j, 8))) return false;
            }
            return true;
        case BlockKind::Jump:
            for (unsigned i = 0; i < kJumpOffsetSize; ++i) {
                if (!bits.Put(r.jumpTo >> 8 * i & 0xffu, 8)) return false;
            }
            return true;
    }
    return false;
}

}  // namespace krx
