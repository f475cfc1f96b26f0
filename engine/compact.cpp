/*
 * Converts a KRX patch to a compact form and back. CompactPatch writes the compact magic and
 * version, the KRX header and texts unchanged, a form byte, the KRX file's size as a varint, its
 * CRC-32, and then the body compressed in the form ChooseForm picks. ExpandPatch reads that layout
 * back, checks OLD against the header's CRC and rebuilds the body through ReadBody. It accepts the
 * result only when the body's length and the whole file's CRC-32 match what was recorded. Both
 * directions take the same OLD, since the frames are compressed against it.
 */
#include "compact.h"

#include <algorithm>

#include "byte_stream.h"
#include "compact_streams.h"
#include "crc.h"
#include "format.h"
#include "krx.h"
#include "zstd_frame.h"

namespace krx {
namespace {

using ByteSpan = std::span<const std::uint8_t>;

// Where the KRX header starts in a compact file: after the magic and the 16-bit version.
constexpr std::size_t kHeadStart = kCompactMagic.size() + sizeof kCompactVersion;
constexpr int kLevel = 19;
// Below this many bytes of streams, one frame for all may beat a frame each:
// both are tried and the smaller kept.
constexpr std::size_t kOneFrameTrial = 64 * 1024;

// Only the literals are worth matching against OLD; the other streams have
// nothing in common with it.
ByteSpan ReferenceOf(std::size_t stream, ByteSpan old) {
    return stream == Literals ? old : ByteSpan{};
}

// The KRX header of a file of either form, and where its texts end.
struct Head {
    KrxHeader header;
    std::size_t end;  // first byte after the texts
};

// Nullopt when the header, or the texts whose size the header claims, would run past the end of
// data.
std::optional<Head> ReadHead(ByteSpan data, std::size_t at) {
    if (data.size() < at + kHeaderSize) return std::nullopt;
    const KrxHeader h = DecodeHeader(data.subspan(at).first<kHeaderSize>());
    const std::uint64_t end = at + kHeaderSize + h.TextsSize();
    if (end > data.size()) return std::nullopt;
    return Head{h, static_cast<std::size_t>(end)};
}

// Layout: a varint size for each stream in order, then one frame of all streams joined; the sizes
// let the reader split the frame again.
std::vector<std::uint8_t> OneFrame(const PatchStreams& s, ByteSpan old) {
    ByteWriter out;
    std::vector<std::uint8_t> all;
    for (const auto& stream : s) {
        out.Varint(stream.size());
        all.insert(all.end(), stream.begin(), stream.end());
    }
    out.Bytes(CompressFrame(all, old, kLevel));
    return std::move(out.Data());
}

// Layout: a (content size, frame size) pair for every stream, then the frames in stream order; an
// empty stream gets an empty frame and no compression.
std::vector<std::uint8_t> FramePerStream(const PatchStreams& s, ByteSpan old) {
    ByteWriter table, frames;
    for (std::size_t i = 0; i < kStreamCount; ++i) {
        const std::vector<std::uint8_t> frame =
            s[i].empty() ? std::vector<std::uint8_t>{}
                         : CompressFrame(s[i], ReferenceOf(i, old), kLevel);
        table.Varint(s[i].size());
        table.Varint(frame.size());
        frames.Bytes(frame);
    }
    table.Bytes(frames.Data());
    return std::move(table.Data());
}

// The form's content for a body: the streams when they stand for it, in the
// smaller of their two framings, else the body whole.
std::pair<CompactForm, std::vector<std::uint8_t>> ChooseForm(const KrxHeader& h, ByteSpan body,
                                                             ByteSpan old) {
    // When SplitBody cannot split the body, the whole body becomes one frame. With a 10000-byte
    // body, a one-frame result of 900 bytes beats a per-stream result of 950; on a tie, per-stream
    // is kept.
    const std::optional<PatchStreams> streams = SplitBody(h, body, old);
    if (!streams) return {CompactForm::Whole, CompressFrame(body, old, kLevel)};
    std::vector<std::uint8_t> perStream = FramePerStream(*streams, old);
    if (body.size() >= kOneFrameTrial) return {CompactForm::FramePerStream, std::move(perStream)};
    std::vector<std::uint8_t> one = OneFrame(*streams, old);
    if (one.size() < perStream.size()) return {CompactForm::OneFrame, std::move(one)};
    return {CompactForm::FramePerStream, std::move(perStream)};
}

// A claimed content size that the frame cannot hold is refused before any
// room is taken for it.
bool ReadFrame(ByteSpan frame, std::uint64_t size, ByteSpan reference,
               std::vector<std::uint8_t>& out) {
    if (size > MaxFrameContent(frame.size())) return false;
    out.resize(static_cast<std::size_t>(size));
    // An empty stream was written as an empty frame, so a zero size is valid only with an empty
    // frame.
    if (size == 0) return frame.empty();
    return DecompressFrame(frame, reference, out);
}

bool ReadOneFrame(ByteReader& in, const KrxHeader& h, ByteSpan old, PatchStreams& s) {
    std::array<std::uint64_t, kStreamCount> sizes{};
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < kStreamCount; ++i) {
        sizes[i] = in.Varint();
        // Each size is bounded before it is added, so the sum cannot wrap.
        if (sizes[i] > MaxStreamSize(h, static_cast<Stream>(i))) return false;
        total += sizes[i];
    }
    std::vector<std::uint8_t> all;
    // The frame is the rest of the input; since total is the sum of the sizes, the slices below
    // stay inside all.
    if (!in.ok() || !ReadFrame(in.Bytes(in.Left()), total, old, all)) return false;
    std::size_t at = 0;
    for (std::size_t i = 0; i < kStreamCount; ++i) {
        s[i].assign(all.begin() + at, all.begin() + at + sizes[i]);
        at += sizes[i];
    }
    return true;
}

// Every pair is read before any frame, matching the writer's table; trailing bytes after the last
// frame are refused.
bool ReadFramePerStream(ByteReader& in, const KrxHeader& h, ByteSpan old, PatchStreams& s) {
    std::array<std::pair<std::uint64_t, std::uint64_t>, kStreamCount> sizes{};
    for (auto& [content, frame] : sizes) {
        content = in.Varint();
        frame = in.Varint();
    }
    for (std::size_t i = 0; i < kStreamCount; ++i) {
        const ByteSpan frame = in.Bytes(sizes[i].second);
        if (!in.ok() || sizes[i].first > MaxStreamSize(h, static_cast<Stream>(i)) ||
            !ReadFrame(frame, sizes[i].first, ReferenceOf(i, old), s[i])) {
            return false;
        }
    }
    return in.Left() == 0;
}

// Everything after the texts, rebuilt from the form's content.
bool ReadBody(CompactForm form, ByteReader& in, const KrxHeader& h, std::uint64_t bodySize,
              ByteSpan old, std::vector<std::uint8_t>& body) {
    PatchStreams s;
    switch (form) {
        case CompactForm::Whole:
            // The rest of the input is one frame holding the body, of the size taken from the
            // recorded KRX size.
            return ReadFrame(in.Bytes(in.Left()), bodySize, old, body);
        case CompactForm::OneFrame:
            return ReadOneFrame(in, h, old, s) && JoinBody(h, s, old, body);
        case CompactForm::FramePerStream:
            return ReadFramePerStream(in, h, old, s) && JoinBody(h, s, old, body);
    }
    // An unknown form byte ends here, and ExpandPatch reports it as KRX_INVALID_KRX.
    return false;
}

}  // namespace

bool IsCompact(ByteSpan data) {
    return data.size() >= kCompactMagic.size() &&
           std::equal(kCompactMagic.begin(), kCompactMagic.end(), data.begin());
}

// Checks in order: magic, version, then OLD's CRC against the header, so a patch for another OLD
// is refused before any compression.
std::int16_t CompactPatch(ByteSpan old, ByteSpan krxFile, std::vector<std::uint8_t>& compact) {
    const std::optional<Head> head = ReadHead(krxFile, 0);
    if (!head || !HasExactMagic(head->header)) return KRX_INVALID_KRX;
    if (!HasExactVersion(head->header)) return KRX_BAD_VERSION;
    if (Crc32(0, old) != head->header.OldCrc) return KRX_INCORRECT_OLD;

    auto [form, content] = ChooseForm(head->header, krxFile.subspan(head->end), old);
    ByteWriter out;
    out.Bytes(kCompactMagic);
    out.U16(kCompactVersion);
    out.Bytes(krxFile.first(head->end));
    out.U8(static_cast<std::uint8_t>(form));
    // The KRX file's size and CRC-32 let ExpandPatch check the file it rebuilds.
    out.Varint(krxFile.size());
    out.U32(Crc32(0, krxFile));
    out.Bytes(content);
    compact = std::move(out.Data());
    return KRX_OK;
}

// The span holds the header and texts, starting at kHeadStart; nullopt on a wrong magic or
// version, or a truncated head.
std::optional<ByteSpan> CompactHead(ByteSpan compact) {
    if (!IsCompact(compact)) return std::nullopt;
    ByteReader in(compact.subspan(kCompactMagic.size()));
    if (in.U16() != kCompactVersion) return std::nullopt;
    const std::optional<Head> head = ReadHead(compact, kHeadStart);
    if (!head) return std::nullopt;
    return compact.subspan(kHeadStart, head->end - kHeadStart);
}

std::optional<CompactSummary> SummarizeCompact(ByteSpan compact) {
    const std::optional<ByteSpan> head = CompactHead(compact);
    if (!head) return std::nullopt;
    ByteReader in(compact.subspan(kHeadStart + head->size()));
    const auto form = static_cast<CompactForm>(in.U8());
    const std::uint64_t krxSize = in.Varint();
    // Form values above Whole are refused.
    if (!in.ok() || form > CompactForm::Whole) return std::nullopt;
    return CompactSummary{form, krxSize};
}

std::int16_t ExpandPatch(ByteSpan old, ByteSpan compact, std::vector<std::uint8_t>& krxFile) {
    // Without a readable head, a version mismatch is reported as KRX_BAD_VERSION, while a
    // truncated header or texts is reported as KRX_INVALID_KRX.
    if (!IsCompact(compact) || compact.size() < kHeadStart) return KRX_INVALID_KRX;
    const std::optional<ByteSpan> head = CompactHead(compact);
    if (!head) {
        ByteReader version(compact.subspan(kCompactMagic.size()));
        return version.U16() != kCompactVersion ? KRX_BAD_VERSION : KRX_INVALID_KRX;
    }
    const KrxHeader h = DecodeHeader(head->first<kHeaderSize>());
    if (Crc32(0, old) != h.OldCrc) return KRX_INCORRECT_OLD;

    ByteReader in(compact.subspan(kHeadStart + head->size()));
    const auto form = static_cast<CompactForm>(in.U8());
    const std::uint64_t krxSize = in.Varint();
    const std::uint32_t krxCrc = in.U32();
    // A recorded size below the head's size would make the body size wrap when subtracted below.
    if (!in.ok() || krxSize < head->size()) return KRX_INVALID_KRX;
    std::vector<std::uint8_t> body;
    if (!ReadBody(form, in, h, krxSize - head->size(), old, body) ||
        body.size() != krxSize - head->size()) {
        return KRX_INVALID_KRX;
    }
    krxFile.assign(head->begin(), head->end());
    krxFile.insert(krxFile.end(), body.begin(), body.end());
    // The CRC over the rebuilt file catches a body that decompressed to the right length but the
    // wrong bytes.
    return Crc32(0, krxFile) == krxCrc ? KRX_OK : KRX_INVALID_KRX;
}

}  // namespace krx
