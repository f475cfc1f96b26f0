// The body of a KRX file (bit area and literal area) taken apart into
// streams of one kind of content each, and put back together. Each stream
// then compresses well on its own: record kinds come in long runs, replace
// masks repeat, a jump's offset is mostly near the OLD cursor, and a replaced
// byte of a rebuilt program is mostly the OLD byte plus a small difference
// (a shifted address), so it is stored as that difference.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "format.h"

namespace krx {

enum Stream : std::size_t {
    Kinds,     // two bits per record, four records a byte, the first in the low bits
    Masks,     // per replace record its bits, in (len + 7) / 8 bytes
    Offsets,   // per jump record its offset less the OLD cursor, a signed varint
    Diffs,     // per replaced byte: the new byte less the OLD byte it replaces, mod 256
    Literals,  // the bytes of literal records
    kStreamCount
};

using PatchStreams = std::array<std::vector<std::uint8_t>, kStreamCount>;

// Record i's kind in the Kinds stream.
inline BlockKind KindAt(const PatchStreams& s, std::uint32_t i) {
    return static_cast<BlockKind>(s[Kinds][i / 4] >> 2 * (i % 4) & 3u);
}

// The byte of OLD a replaced byte is measured against; past the end of OLD
// there is none, and 0 stands in.
inline std::uint8_t OldAt(std::span<const std::uint8_t> old, std::uint64_t pos) {
    return pos < old.size() ? old[pos] : 0;
}

// The source of a replace or literal record that has none: a replace's bytes
// are measured against OLD at the cursor, a literal's travel as they are.
inline constexpr std::uint64_t kNoSource = ~std::uint64_t{0};
// The source of a replace record whose replaced bytes travel as they are,
// among the literals: text, where a difference from another byte of text
// says less than the byte itself.
inline constexpr std::uint64_t kAsLiteral = kNoSource - 1;

// Whether a record of this kind with this source carries its bytes as they
// are, among the literals; else they are measured from OLD at MeasuredFrom.
inline bool TravelsAsIs(BlockKind kind, std::uint64_t source) {
    return source == kAsLiteral || (kind == BlockKind::Literal && source == kNoSource);
}
inline std::uint64_t MeasuredFrom(std::uint64_t source, std::uint64_t cursor) {
    return source < kAsLiteral ? source : cursor;
}

// The streams of body (everything after the texts) of the patch with header
// h, made from old. Empty when the body is not one that JoinBody gives back
// byte for byte: a protected patch (its bit area is scrambled), or a file
// whose areas do not lie as the encoder lays them out.
std::optional<PatchStreams> SplitBody(const KrxHeader& h, std::span<const std::uint8_t> body,
                                      std::span<const std::uint8_t> old);

// The most bytes a stream can hold for a patch with header h: a reader
// refuses a larger claim before it makes room for it.
std::uint64_t MaxStreamSize(const KrxHeader& h, Stream stream);

// Writes the body that the streams stand for into body. False when the
// streams do not fit the header: a stream too short or too long, a jump out
// of the 24-bit range, or bits that do not fill the header's bit area.
bool JoinBody(const KrxHeader& h, const PatchStreams& streams, std::span<const std::uint8_t> old,
              std::vector<std::uint8_t>& body);

}  // namespace krx
