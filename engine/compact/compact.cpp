#include "compact.h"

#include <algorithm>
#include <optional>

#include "byte_stream.h"
#include "compact_expand.h"
#include "compact_model.h"
#include "compact_sources.h"
#include "compact_streams.h"
#include "crc.h"
#include "format.h"
#include "krx.h"
#include "zstd_frame.h"

namespace krx {
namespace {

using ByteSpan = std::span<const std::uint8_t>;

constexpr int kLevel = 19;
// Runs of copies cost the model next to nothing, so a few bytes could claim
// billions of records. A reader refuses more records than this many per byte
// of the compact patch, and a writer whose patch would break the bound (a
// long NEW all copied) keeps the body whole instead.
constexpr std::uint64_t kRecordsPerByte = 1 << 13;

bool RecordsWithinBound(const KrxHeader& h, std::uint64_t compactSize) {
    return h.BlockCount <= compactSize * kRecordsPerByte;
}

// The size of the texts that a KRX header gives; 0 for one that is not all there.
std::uint64_t TextsSize(ByteSpan header) {
    return header.size() == kHeaderSize ? DecodeHeader(header.first<kHeaderSize>()).TextsSize() : 0;
}

// What opens a compact patch, before the form's content.
struct Container {
    std::uint16_t version = kCompactVersion;
    ByteSpan header;  // the KRX header, as it is
    ByteSpan texts;   // its four texts, as they are
    CompactForm form{};
    std::uint64_t krxSize = 0;
    std::uint32_t krxCrc = 0;  // of the whole KRX file
};

// How far a reader got: a reader stops where the input ends, and after a
// version not its own, whose layout it cannot know.
enum class Reached { Nothing, Version, Head, Whole };

// The container's fields in order, the one list both for writing it (Io a
// ByteWriter) and for reading it (a ByteReader), so that no offset or length
// of it is spelled anywhere else. The header and texts are read from one
// span in order, so they lie side by side: the KRX file without its body.
template <typename Io, typename C>
Reached ContainerFields(Io& io, C& c) {
    io.Tag(kCompactMagic);
    io.Field(c.version);
    if (!io.ok()) return Reached::Nothing;
    if (c.version != kCompactVersion) return Reached::Version;
    io.Bytes(c.header, kHeaderSize);
    io.Bytes(c.texts, TextsSize(c.header));
    if (!io.ok()) return Reached::Version;
    io.Field(c.form);
    io.Varint(c.krxSize);
    io.Field(c.krxCrc);
    return io.ok() ? Reached::Whole : Reached::Head;
}

ByteSpan Head(const Container& c) {
    return {c.header.data(), c.header.size() + c.texts.size()};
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
void PutDiffs(ByteWriter& out, const KrxHeader& h, const PatchStreams& s,
              const SourcedStreams& sourced, ByteSpan old) {
    std::vector<std::uint8_t> coded = EncodeDiffs(h, s, sourced.sources, sourced.diffs, old);
    std::uint64_t framed = 0;
    if (!sourced.diffs.empty()) {
        std::vector<std::uint8_t> frame = CompressFrame(sourced.diffs, {}, kLevel);
        if (frame.size() < coded.size()) {
            coded = std::move(frame);
            framed = 1;
        }
    }
    out.Varint(coded.size() * 2 + framed);
    out.Bytes(coded);
}

// Literals, differences, then the records' kinds, masks and offsets to the end.
std::vector<std::uint8_t> Modelled(const KrxHeader& h, const SourcedStreams& sourced,
                                   const PatchStreams& s, ByteSpan old) {
    ByteWriter out;
    PutLiterals(out, sourced.literals, old);
    PutDiffs(out, h, s, sourced, old);
    out.Bytes(EncodeRecords(h, s, sourced.sources, old));
    return std::move(out.Data());
}

// The form's content for a body (after headSize bytes of the patch): the
// streams when they stand for it, else the body whole.
std::pair<CompactForm, std::vector<std::uint8_t>> ChooseForm(const KrxHeader& h, ByteSpan body,
                                                             ByteSpan old, std::size_t headSize) {
    if (const std::optional<PatchStreams> streams = SplitBody(h, body, old)) {
        const SourcedStreams sourced = FindSources(h, *streams, old, true);
        std::vector<std::uint8_t> modelled = Modelled(h, sourced, *streams, old);
        // Where the records found OLD themselves (a program within a
        // jump's reach), the few sources found rarely pay for what naming
        // them costs every record: the form is also made without, and the
        // smaller kept. Where many were found, the bytes they took away
        // would make the literals' frame slow to make, for nothing.
        const auto found = static_cast<std::size_t>(
            std::ranges::count_if(sourced.sources, [](std::uint64_t x) { return x < kAsLiteral; }));
        if (found * 4 < sourced.sources.size()) {
            std::vector<std::uint8_t> plain =
                Modelled(h, FindSources(h, *streams, old, false), *streams, old);
            if (plain.size() < modelled.size()) modelled = std::move(plain);
        }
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
    if (krxFile.size() < kHeaderSize) return KRX_INVALID_KRX;
    const KrxHeader h = DecodeHeader(krxFile.first<kHeaderSize>());
    const std::uint64_t headSize = kHeaderSize + h.TextsSize();
    if (!HasExactMagic(h) || headSize > krxFile.size()) return KRX_INVALID_KRX;
    if (!HasExactVersion(h)) return KRX_BAD_VERSION;
    if (Crc32(0, old) != h.OldCrc) return KRX_INCORRECT_OLD;

    Container c{kCompactVersion,
                krxFile.first(kHeaderSize),
                krxFile.subspan(kHeaderSize, static_cast<std::size_t>(h.TextsSize())),
                CompactForm::Whole,
                krxFile.size(),
                Crc32(0, krxFile)};
    // The form is chosen knowing the size of the whole patch; the container's
    // does not depend on the form.
    ByteWriter out;
    ContainerFields(out, c);
    const ByteSpan body = krxFile.subspan(static_cast<std::size_t>(headSize));
    auto [form, content] = ChooseForm(h, body, old, out.Data().size());
    c.form = form;
    out.Data().clear();
    ContainerFields(out, c);
    out.Bytes(content);
    compact = std::move(out.Data());
    return KRX_OK;
}

std::optional<std::uint16_t> CompactVersion(ByteSpan compact) {
    ByteReader in(compact);
    Container c;
    if (ContainerFields(in, c) == Reached::Nothing) return std::nullopt;
    return c.version;
}

std::optional<ByteSpan> CompactHead(ByteSpan compact) {
    ByteReader in(compact);
    Container c;
    if (ContainerFields(in, c) < Reached::Head) return std::nullopt;
    return Head(c);
}

std::optional<CompactSummary> SummarizeCompact(ByteSpan compact) {
    ByteReader in(compact);
    Container c;
    if (ContainerFields(in, c) != Reached::Whole || c.form > CompactForm::Modelled) {
        return std::nullopt;
    }
    return CompactSummary{c.form, c.krxSize};
}

std::int16_t ExpandPatch(ByteSpan old, ByteSpan compact, KrxFileSink& out) {
    ByteReader in(compact);
    Container c;
    const Reached reached = ContainerFields(in, c);
    if (reached == Reached::Nothing) return KRX_INVALID_KRX;
    if (reached == Reached::Version) {
        return c.version != kCompactVersion ? KRX_BAD_VERSION : KRX_INVALID_KRX;
    }
    const KrxHeader h = DecodeHeader(c.header.first<kHeaderSize>());
    if (Crc32(0, old) != h.OldCrc) return KRX_INCORRECT_OLD;

    const ByteSpan head = Head(c);
    if (reached != Reached::Whole || c.krxSize < head.size()) return KRX_INVALID_KRX;
    if (c.form == CompactForm::Modelled && !RecordsWithinBound(h, compact.size())) {
        return KRX_INVALID_KRX;
    }
    if (c.form != CompactForm::Whole && c.form != CompactForm::Modelled) {
        return KRX_INVALID_KRX;  // forms of the first version
    }
    out.Size(c.krxSize);
    out.Put(0, head);
    const BodyOut body{out, head.size(), c.krxSize - head.size()};
    const std::optional<std::uint32_t> bodyCrc =
        c.form == CompactForm::Whole ? ExpandWholeBody(in.Bytes(in.Left()), old, body)
                                     : ExpandModelledBody(in, h, old, body);
    if (!bodyCrc) return KRX_INVALID_KRX;
    return CrcCombine(Crc32(0, head), *bodyCrc, body.size) == c.krxCrc ? KRX_OK : KRX_INVALID_KRX;
}

std::int16_t ExpandPatch(ByteSpan old, ByteSpan compact, std::vector<std::uint8_t>& krxFile) {
    VectorSink sink;
    const std::int16_t status = ExpandPatch(old, compact, sink);
    if (status == KRX_OK) krxFile = std::move(sink.Bytes());
    return status;
}

}  // namespace krx
