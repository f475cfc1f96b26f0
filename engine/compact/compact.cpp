#include "compact.h"

#include <algorithm>
#include <optional>

#include "byte_stream.h"
#include "compact_expand.h"
#include "compact_model.h"
#include "compact_streams.h"
#include "crc.h"
#include "format.h"
#include "krx.h"
#include "zstd_frame.h"

namespace krx {
namespace {

using ByteSpan = std::span<const std::uint8_t>;

constexpr std::size_t kHeadStart = kCompactMagic.size() + sizeof kCompactVersion;
constexpr int kLevel = 19;
// Runs of copies cost the model next to nothing, so a few bytes could claim
// billions of records. A reader refuses more records than this many per byte
// of the compact patch, and a writer whose patch would break the bound (a
// long NEW all copied) keeps the body whole instead.
constexpr std::uint64_t kRecordsPerByte = 1 << 13;

bool RecordsWithinBound(const KrxHeader& h, std::uint64_t compactSize) {
    return h.BlockCount <= compactSize * kRecordsPerByte;
}

// The KRX header of a file of either form, and where its texts end.
struct Head {
    KrxHeader header;
    std::size_t end;  // first byte after the texts
};

std::optional<Head> ReadHead(ByteSpan data, std::size_t at) {
    if (data.size() < at + kHeaderSize) return std::nullopt;
    const KrxHeader h = DecodeHeader(data.subspan(at).first<kHeaderSize>());
    const std::uint64_t end = at + kHeaderSize + h.TextsSize();
    if (end > data.size()) return std::nullopt;
    return Head{h, static_cast<std::size_t>(end)};
}

// A stream in a zstd frame, or as it is where the frame would not be
// smaller (a few bytes): its size, the frame's size (0: as it is), the bytes.
void PutLiterals(ByteWriter& out, const std::vector<std::uint8_t>& literals, ByteSpan old) {
    std::vector<std::uint8_t> frame;
    if (!literals.empty()) frame = CompressFrame(literals, old, kLevel);
    const bool framed = frame.size() < literals.size();
    out.Varint(literals.size());
    out.Varint(framed ? frame.size() : 0);
    out.Bytes(framed ? ByteSpan(frame) : ByteSpan(literals));
}

// The differences coded with the records' model or, where that is larger
// (long repeats of whole addresses, which zstd matches), in a frame: their
// size times two, plus one for a frame, then the bytes.
void PutDiffs(ByteWriter& out, const KrxHeader& h, const PatchStreams& s, ByteSpan old) {
    std::vector<std::uint8_t> coded = EncodeDiffs(h, s, old);
    std::uint64_t framed = 0;
    if (!s[Diffs].empty()) {
        std::vector<std::uint8_t> frame = CompressFrame(s[Diffs], {}, kLevel);
        if (frame.size() < coded.size()) {
            coded = std::move(frame);
            framed = 1;
        }
    }
    out.Varint(coded.size() * 2 + framed);
    out.Bytes(coded);
}

// Literals, differences, then the records' kinds, masks and offsets to the end.
std::vector<std::uint8_t> Modelled(const KrxHeader& h, const PatchStreams& s, ByteSpan old) {
    ByteWriter out;
    PutLiterals(out, s[Literals], old);
    PutDiffs(out, h, s, old);
    out.Bytes(EncodeRecords(h, s, old));
    return std::move(out.Data());
}

// The form's content for a body (after headSize bytes of the patch): the
// streams when they stand for it, else the body whole.
std::pair<CompactForm, std::vector<std::uint8_t>> ChooseForm(const KrxHeader& h, ByteSpan body,
                                                             ByteSpan old, std::size_t headSize) {
    if (const std::optional<PatchStreams> streams = SplitBody(h, body, old)) {
        std::vector<std::uint8_t> modelled = Modelled(h, *streams, old);
        if (RecordsWithinBound(h, headSize + modelled.size())) {
            return {CompactForm::Modelled, std::move(modelled)};
        }
    }
    return {CompactForm::Whole, CompressFrame(body, old, kLevel)};
}

// Gathers the file for the vector form of ExpandPatch.
class VectorSink final : public KrxFileSink {
  public:
    void Size(std::uint64_t) override {}
    void Put(std::uint64_t at, ByteSpan bytes) override {
        const std::uint64_t end = at + bytes.size();
        if (end > bytes_.size()) bytes_.resize(static_cast<std::size_t>(end));
        std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

bool IsCompact(ByteSpan data) {
    return data.size() >= kCompactMagic.size() &&
           std::equal(kCompactMagic.begin(), kCompactMagic.end(), data.begin());
}

std::int16_t CompactPatch(ByteSpan old, ByteSpan krxFile, std::vector<std::uint8_t>& compact) {
    const std::optional<Head> head = ReadHead(krxFile, 0);
    if (!head || !HasExactMagic(head->header)) return KRX_INVALID_KRX;
    if (!HasExactVersion(head->header)) return KRX_BAD_VERSION;
    if (Crc32(0, old) != head->header.OldCrc) return KRX_INCORRECT_OLD;

    // Magic, version, header and texts, form, size and CRC.
    const std::size_t headSize = kHeadStart + head->end + 1 + 10 + 4;
    auto [form, content] = ChooseForm(head->header, krxFile.subspan(head->end), old, headSize);
    ByteWriter out;
    out.Bytes(kCompactMagic);
    out.U16(kCompactVersion);
    out.Bytes(krxFile.first(head->end));
    out.U8(static_cast<std::uint8_t>(form));
    out.Varint(krxFile.size());
    out.U32(Crc32(0, krxFile));
    out.Bytes(content);
    compact = std::move(out.Data());
    return KRX_OK;
}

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
    if (!in.ok() || form > CompactForm::Modelled) return std::nullopt;
    return CompactSummary{form, krxSize};
}

std::int16_t ExpandPatch(ByteSpan old, ByteSpan compact, KrxFileSink& out) {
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
    if (!in.ok() || krxSize < head->size()) return KRX_INVALID_KRX;
    if (form == CompactForm::Modelled && !RecordsWithinBound(h, compact.size())) {
        return KRX_INVALID_KRX;
    }
    if (form != CompactForm::Whole && form != CompactForm::Modelled) {
        return KRX_INVALID_KRX;  // forms of the first version
    }
    out.Size(krxSize);
    out.Put(0, *head);
    const BodyOut body{out, head->size(), krxSize - head->size()};
    const std::optional<std::uint32_t> bodyCrc =
        form == CompactForm::Whole ? ExpandWholeBody(in.Bytes(in.Left()), old, body)
                                   : ExpandModelledBody(in, h, old, body);
    if (!bodyCrc) return KRX_INVALID_KRX;
    return CrcCombine(Crc32(0, *head), *bodyCrc, body.size) == krxCrc ? KRX_OK : KRX_INVALID_KRX;
}

std::int16_t ExpandPatch(ByteSpan old, ByteSpan compact, std::vector<std::uint8_t>& krxFile) {
    VectorSink sink;
    const std::int16_t status = ExpandPatch(old, compact, sink);
    if (status == KRX_OK) krxFile = std::move(sink.Bytes());
    return status;
}

}  // namespace krx
