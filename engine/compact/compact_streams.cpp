#include "compact_streams.h"

#include <algorithm>

#include "byte_stream.h"
#include "decoder.h"

namespace krx {
namespace {

using ByteSpan = std::span<const std::uint8_t>;

// The byte of OLD a replaced byte is measured against; past the end of OLD
// there is none, and 0 stands in.
std::uint8_t OldAt(ByteSpan old, std::uint64_t pos) {
    return pos < old.size() ? old[pos] : 0;
}

std::size_t MaskBytes(std::size_t len) {
    return (len + 7) / 8;
}

// Bits into bytes, lowest first, gathered a word at a time: the body's bit
// area takes a few bits for every record, a record's at once.
class BitWriter {
  public:
    // The low count bits of bits (count at most 8), lowest first.
    void Put(unsigned bits, unsigned count) {
        word_ |= std::uint64_t{bits & ((1u << count) - 1)} << count_;
        count_ += count;
        if (count_ >= 56) Flush(56);
    }
    std::vector<std::uint8_t>& Bytes() {
        Flush(count_);
        return bytes_;
    }

  private:
    // Moves the first `bits` gathered bits (a multiple of 8, or all) out.
    void Flush(unsigned bits) {
        for (unsigned i = 0; i < bits; i += 8)
            bytes_.push_back(static_cast<std::uint8_t>(word_ >> i));
        word_ = bits < 64 ? word_ >> bits : 0;
        count_ -= std::min(bits, count_);
    }
    std::vector<std::uint8_t> bytes_;
    std::uint64_t word_ = 0;
    unsigned count_ = 0;
};

// The walk over the records that both directions share: the length of each
// block and the OLD cursor that offsets and differences are measured from.
// The cursor only has to be the same on both sides, not the decoder's own.
class RecordWalk {
  public:
    explicit RecordWalk(const KrxHeader& h) : h_(h) {}
    bool More() const { return index_ < h_.BlockCount; }
    std::uint32_t Index() const { return index_; }
    std::size_t Len() const {
        return std::min<std::uint32_t>(h_.BlockSize, h_.NewSize - produced_);
    }
    std::uint64_t Cursor() const { return cursor_; }
    void Next(BlockKind kind, std::uint64_t jumpTo = 0) {
        const std::size_t len = Len();
        if (kind == BlockKind::Jump) cursor_ = jumpTo;
        if (kind != BlockKind::Literal) cursor_ += len;
        produced_ += static_cast<std::uint32_t>(len);
        ++index_;
    }

  private:
    const KrxHeader& h_;
    std::uint32_t index_ = 0;
    std::uint32_t produced_ = 0;
    std::uint64_t cursor_ = 0;
};

}  // namespace

std::optional<PatchStreams> SplitBody(const KrxHeader& h, ByteSpan body, ByteSpan old) {
    const std::uint64_t bodyStart = kHeaderSize + h.TextsSize();
    if (h.PasswordCrc != 0 || h.BlockSize == 0 || h.BlockSize > kMaxBlockSize ||
        h.BitAreaSize > body.size() || h.LiteralOffset != bodyStart + h.BitAreaSize) {
        return std::nullopt;
    }
    BitCursor bits{body.data(), std::uint64_t{h.BitAreaSize} * 8};
    ByteReader literalArea(body.subspan(h.BitAreaSize));
    PatchStreams s;
    ByteWriter offsets;
    for (RecordWalk walk(h); walk.More();) {
        if (bits.Exhausted()) return std::nullopt;
        const std::size_t len = walk.Len();
        const unsigned high = GetBit(bits);
        const auto kind = static_cast<BlockKind>(high << 1 | GetBit(bits));
        if (walk.Index() % 4 == 0) s[Kinds].push_back(0);
        s[Kinds].back() |=
            static_cast<std::uint8_t>(static_cast<unsigned>(kind) << 2 * (walk.Index() % 4));
        std::uint64_t jumpTo = 0;
        switch (kind) {
            case BlockKind::Copy:
                break;
            case BlockKind::Replace: {
                const std::size_t first = s[Masks].size();
                s[Masks].resize(first + MaskBytes(len));
                for (std::size_t j = 0; j < len; ++j) {
                    const unsigned keep = GetBit(bits);
                    s[Masks][first + j / 8] |= static_cast<std::uint8_t>(keep << (j % 8));
                    if (keep == 0) {
                        s[Diffs].push_back(static_cast<std::uint8_t>(
                            literalArea.U8() - OldAt(old, walk.Cursor() + j)));
                    }
                }
                break;
            }
            case BlockKind::Jump:
                jumpTo = GetJumpOffset(bits);
                offsets.SignedVarint(static_cast<std::int64_t>(jumpTo) -
                                     static_cast<std::int64_t>(walk.Cursor()));
                break;
            case BlockKind::Literal: {
                const ByteSpan bytes = literalArea.Bytes(len);
                s[Literals].insert(s[Literals].end(), bytes.begin(), bytes.end());
                break;
            }
        }
        walk.Next(kind, jumpTo);
    }
    s[Offsets] = std::move(offsets.Data());
    // Whatever the streams cannot say (bits or literals the records never
    // read, padding bits that are not zero) shows up as a difference here.
    std::vector<std::uint8_t> rebuilt;
    if (!literalArea.ok() || !JoinBody(h, s, old, rebuilt) || !std::ranges::equal(rebuilt, body)) {
        return std::nullopt;
    }
    return s;
}

std::uint64_t MaxStreamSize(const KrxHeader& h, Stream stream) {
    constexpr std::uint64_t kMaxVarintSize = 10;
    const std::uint64_t records = h.BlockCount;
    switch (stream) {
        case Kinds:
            return (records + 3) / 4;
        case Masks:
            return records * MaskBytes(kMaxBlockSize);
        case Offsets:
            return records * kMaxVarintSize;
        case Diffs:
        case Literals:
            return records * kMaxBlockSize;
        case kStreamCount:
            break;
    }
    return 0;
}

bool JoinBody(const KrxHeader& h, const PatchStreams& s, ByteSpan old,
              std::vector<std::uint8_t>& body) {
    const std::uint64_t kindBytes = (std::uint64_t{h.BlockCount} + 3) / 4;
    if (h.BlockSize == 0 || h.BlockSize > kMaxBlockSize || s[Kinds].size() != kindBytes) {
        return false;
    }
    ByteReader masks(s[Masks]), offsets(s[Offsets]), diffs(s[Diffs]), literals(s[Literals]);
    BitWriter bits;
    std::vector<std::uint8_t> literalArea;
    literalArea.reserve(s[Diffs].size() + s[Literals].size());
    for (RecordWalk walk(h); walk.More();) {
        const std::size_t len = walk.Len();
        const unsigned k = s[Kinds][walk.Index() / 4] >> 2 * (walk.Index() % 4) & 3u;
        const auto kind = static_cast<BlockKind>(k);
        bits.Put(k >> 1 | (k & 1u) << 1, 2);  // the high bit first
        std::uint64_t jumpTo = 0;
        switch (kind) {
            case BlockKind::Copy:
                break;
            case BlockKind::Replace: {
                const ByteSpan mask = masks.Bytes(MaskBytes(len));
                if (!masks.ok()) return false;
                for (std::size_t j = 0; j < len; j += 8) {
                    bits.Put(mask[j / 8], static_cast<unsigned>(std::min<std::size_t>(len - j, 8)));
                }
                for (std::size_t j = 0; j < len; ++j) {
                    if ((mask[j / 8] >> (j % 8) & 1u) == 0) {
                        literalArea.push_back(
                            static_cast<std::uint8_t>(diffs.U8() + OldAt(old, walk.Cursor() + j)));
                    }
                }
                break;
            }
            case BlockKind::Jump: {
                // Unsigned, so that a damaged offset wraps instead of overflowing;
                // whatever lands outside the 24 bits is refused.
                jumpTo = walk.Cursor() + static_cast<std::uint64_t>(offsets.SignedVarint());
                if (jumpTo >= kMaxJumpOffset) return false;
                for (const std::uint8_t byte :
                     EncodeJumpOffset(static_cast<std::uint32_t>(jumpTo))) {
                    bits.Put(byte, 8);
                }
                break;
            }
            case BlockKind::Literal: {
                const ByteSpan bytes = literals.Bytes(len);
                literalArea.insert(literalArea.end(), bytes.begin(), bytes.end());
                break;
            }
        }
        walk.Next(kind, jumpTo);
    }
    const bool consumed = masks.ok() && offsets.ok() && diffs.ok() && literals.ok() &&
                          masks.Left() == 0 && offsets.Left() == 0 && diffs.Left() == 0 &&
                          literals.Left() == 0;
    if (!consumed || bits.Bytes().size() != h.BitAreaSize) return false;
    body = std::move(bits.Bytes());
    body.insert(body.end(), literalArea.begin(), literalArea.end());
    return true;
}

}  // namespace krx
