/*
 * Takes a KRX body apart into one stream per kind of content and puts it back. SplitBody walks the
 * records with RecordWalk, reading each from the bit area and its bytes from the literal area, and
 * appends its kind bits, its replace mask, its jump offset from the OLD cursor, its replaced bytes
 * as differences from OLD, or its literal bytes. It then rebuilds the body with JoinBody and keeps
 * the streams only when that rebuild matches the input byte for byte. JoinBody walks the same
 * records, reading the streams in step, and writes each record back with WriteRecord.
 * MaxStreamSize bounds each stream by the header's block count.
 */
#include "compact_streams.h"

#include <algorithm>

#include "byte_stream.h"
#include "records.h"

namespace krx {
namespace {

using ByteSpan = std::span<const std::uint8_t>;

}  // namespace

std::optional<PatchStreams> SplitBody(const KrxHeader& h, ByteSpan body, ByteSpan old) {
    const std::uint64_t bodyStart = kHeaderSize + h.TextsSize();
    // A body is refused up front when it is password-protected, when its block size is zero or too
    // large, when its bit area is larger than the body, or when the literal area does not start
    // right after the bit area.
    if (h.PasswordCrc != 0 || h.BlockSize == 0 || h.BlockSize > kMaxBlockSize ||
        h.BitAreaSize > body.size() || h.LiteralOffset != bodyStart + h.BitAreaSize) {
        return std::nullopt;
    }
    BitCursor bits{body.data(), std::uint64_t{h.BitAreaSize} * 8};
    ByteReader literalArea(body.subspan(h.BitAreaSize));
    PatchStreams s;
    ByteWriter offsets;
    Record r{};
    for (RecordWalk walk(h); walk.More(); walk.Next(r.kind, r.jumpTo)) {
        const std::uint32_t len = walk.Len();
        if (!ReadRecord(bits, len, r)) return std::nullopt;
        // Every fourth record opens a new byte, and record i takes bits 2*(i%4) to 2*(i%4)+1. For
        // example, record 5 lands in byte 1 at bits 2 and 3.
        if (walk.Index() % 4 == 0) s[Kinds].push_back(0);
        s[Kinds].back() |=
            static_cast<std::uint8_t>(static_cast<unsigned>(r.kind) << 2 * (walk.Index() % 4));
        switch (r.kind) {
            case BlockKind::Copy:
                break;
            case BlockKind::Replace:
                for (std::size_t b = 0; b < MaskBytes(len); ++b) s[Masks].push_back(r.KeepByte(b));
                ForEachReplaced(r, len, [&](std::uint32_t j) {
                    // This is the new byte less OLD at cursor+j, mod 256. For example, new 0x12
                    // against OLD 0xF0 gives 0x22, and JoinBody's 0x22+0xF0 = 0x112 wraps back to
                    // 0x12.
                    s[Diffs].push_back(static_cast<std::uint8_t>(literalArea.U8() -
                                                                 OldAt(old, walk.Cursor() + j)));
                });
                break;
            case BlockKind::Jump:
                // The offset is measured from the cursor, so a jump near the cursor becomes a
                // small varint.
                offsets.SignedVarint(static_cast<std::int64_t>(r.jumpTo) -
                                     static_cast<std::int64_t>(walk.Cursor()));
                break;
            case BlockKind::Literal: {
                const ByteSpan bytes = literalArea.Bytes(len);
                s[Literals].insert(s[Literals].end(), bytes.begin(), bytes.end());
                break;
            }
        }
    }
    s[Offsets] = std::move(offsets.Data());
    // Whatever the streams cannot say (bits or literals the records never
    // read, padding bits that are not zero) shows up as a difference here.
    std::vector<std::uint8_t> rebuilt;
    // The ok check catches reads past the literal area. The equality check catches bytes left
    // unread and nonzero padding.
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
            // Four kinds fit in each byte, rounded up, so 5 records need 2 bytes.
            return (records + 3) / 4;
        case Masks:
            return records * MaskBytes(kMaxBlockSize);
        case Offsets:
            // Each jump may take up to 10 bytes, which is as long as a 64-bit varint can be.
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
    // The kinds stream must be exactly its derived size, so that KindAt never indexes past its
    // end.
    if (h.BlockSize == 0 || h.BlockSize > kMaxBlockSize || s[Kinds].size() != kindBytes) {
        return false;
    }
    ByteReader masks(s[Masks]), offsets(s[Offsets]), diffs(s[Diffs]), literals(s[Literals]);
    std::vector<std::uint8_t> bitArea;
    BitPacker bits(AppendTo{bitArea});
    std::vector<std::uint8_t> literalArea;
    literalArea.reserve(s[Diffs].size() + s[Literals].size());
    Record r{};
    for (RecordWalk walk(h); walk.More(); walk.Next(r.kind, r.jumpTo)) {
        const std::uint32_t len = walk.Len();
        r.kind = KindAt(s, walk.Index());
        switch (r.kind) {
            case BlockKind::Copy:
                break;
            case BlockKind::Replace: {
                const ByteSpan mask = masks.Bytes(MaskBytes(len));
                if (!masks.ok()) return false;
                for (std::size_t b = 0; b < mask.size(); ++b) r.SetKeepByte(b, mask[b]);
                ForEachReplaced(r, len, [&](std::uint32_t j) {
                    // This step undoes SplitBody's difference by adding back the OLD byte at the
                    // same position.
                    literalArea.push_back(
                        static_cast<std::uint8_t>(diffs.U8() + OldAt(old, walk.Cursor() + j)));
                });
                break;
            }
            case BlockKind::Jump: {
                // Unsigned, so that a damaged offset wraps instead of overflowing;
                // whatever lands outside the 24 bits is refused.
                const std::uint64_t jumpTo =
                    walk.Cursor() + static_cast<std::uint64_t>(offsets.SignedVarint());
                if (jumpTo >= kMaxJumpOffset) return false;
                r.jumpTo = static_cast<std::uint32_t>(jumpTo);
                break;
            }
            case BlockKind::Literal: {
                const ByteSpan bytes = literals.Bytes(len);
                literalArea.insert(literalArea.end(), bytes.begin(), bytes.end());
                break;
            }
        }
        (void)WriteRecord(bits, r, len);
    }
    // Every stream must be read to its exact end. A short read fails ok(), and a leftover byte
    // means the streams do not match the header.
    const bool consumed = masks.ok() && offsets.ok() && diffs.ok() && literals.ok() &&
                          masks.Left() == 0 && offsets.Left() == 0 && diffs.Left() == 0 &&
                          literals.Left() == 0;
    (void)bits.Finish();
    if (!consumed || bitArea.size() != h.BitAreaSize) return false;
    body = std::move(bitArea);
    body.insert(body.end(), literalArea.begin(), literalArea.end());
    return true;
}

}  // namespace krx
