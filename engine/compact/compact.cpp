#include "compact.h"

#include <algorithm>
#include <charconv>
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

// What opens a compact patch, before the form's content: the KRX header and
// texts folded down to what cannot be predicted. A header as the encoder
// writes it is predicted from a few fields (Predicted), and the bytes where
// it differs travel as patches; the counts its other fields give (Derived)
// travel as the difference from that count, 0 for the encoder's files.
struct HeaderPatch {
    std::uint64_t gap = 0;  // bytes of the prediction kept before it
    ByteSpan bytes;
};

// The flags, those an encoder's file mostly has set lowest, so that they
// take one byte of varint.
constexpr std::uint64_t kCreatorVersion = 1;  // the creator's name, then a version of numbers
// For each field Derived gives, from this bit up: its difference from the
// derived value is kept (else it is 0).
constexpr std::uint64_t kKept = 2;
constexpr std::uint64_t kHasPatches = 32;   // else the header is the prediction
constexpr std::uint64_t kWholeBody = 64;    // form 2, else form 3
constexpr std::uint64_t kHasLabel = 128;    // else empty
constexpr std::uint64_t kOwnName2 = 256;    // else the same as Name1
constexpr std::uint64_t kHasComment = 512;  // else empty
constexpr std::uint64_t kKnownFlags = 1023;

// The numbers of a creator's version, as in "1.5.0".
constexpr std::size_t kMaxVersionNumbers = 8;

struct Container {
    std::uint64_t version = kCompactVersion;
    std::uint64_t flags = 0;
    std::uint64_t versionCount = 0;
    std::array<std::uint64_t, kMaxVersionNumbers> creatorVersion{};
    std::uint32_t oldCrc = 0, newCrc = 0, writeTime = 0;
    std::uint64_t newSize = 0;
    std::array<std::int64_t, 4> derivedDeltas{};  // as Derived lists them
    std::uint64_t patchCount = 0;
    std::vector<HeaderPatch> patches;
    ByteSpan label, name1, name2, comment;
    std::int64_t literalTail = 0;  // the KRX file's size less LiteralOffset
    std::uint32_t krxCrc = 0;      // of the whole KRX file

    CompactForm Form() const {
        return (flags & kWholeBody) != 0 ? CompactForm::Whole : CompactForm::Modelled;
    }
};

// How far a reader got: a reader stops where the input ends, and after a
// version not its own, whose layout it cannot know.
enum class Reached { Nothing, Version, Head, Whole };

// A text kept when its flag is set (always for flag 0): its length, its bytes.
template <typename Io>
void Text(Io& io, std::uint64_t flags, std::uint64_t flag, ByteSpan& text) {
    if (flag != 0 && (flags & flag) == 0) return;
    std::uint64_t size = text.size();
    io.Varint(size);
    io.Bytes(text, size);
}

// The container's fields in order, the one list both for writing it (Io a
// ByteWriter) and for reading it (a ByteReader), so that no offset or length
// of it is spelled anywhere else. Everything up to the texts makes the KRX
// header and texts (Rebuild), without OLD.
template <typename Io, typename C>
Reached ContainerFields(Io& io, C& c) {
    io.Tag(kCompactMagic);
    io.Varint(c.version);
    if (!io.ok()) return Reached::Nothing;
    if (c.version != kCompactVersion) return Reached::Version;
    io.Varint(c.flags);
    io.Field(c.oldCrc);
    io.Field(c.newCrc);
    io.Field(c.writeTime);
    io.Varint(c.newSize);
    for (std::size_t i = 0; i < c.derivedDeltas.size(); ++i) {
        if ((c.flags & kKept << i) != 0) io.SignedVarint(c.derivedDeltas[i]);
    }
    if ((c.flags & kCreatorVersion) != 0) {
        io.Varint(c.versionCount);
        // A count past the array is damage, which Rebuild refuses.
        for (std::size_t i = 0; i < std::min<std::uint64_t>(c.versionCount, kMaxVersionNumbers);
             ++i) {
            io.Varint(c.creatorVersion[i]);
        }
    }
    if ((c.flags & kHasPatches) != 0) io.Varint(c.patchCount);
    // A count past the header's bytes is damage, which Rebuild refuses.
    c.patches.resize(static_cast<std::size_t>(std::min<std::uint64_t>(c.patchCount, kHeaderSize)));
    for (HeaderPatch& patch : c.patches) {
        io.Varint(patch.gap);
        Text(io, 0, 0, patch.bytes);
    }
    Text(io, c.flags, kHasLabel, c.label);
    Text(io, c.flags, 0, c.name1);
    Text(io, c.flags, kOwnName2, c.name2);
    Text(io, c.flags, kHasComment, c.comment);
    if (!io.ok()) return Reached::Version;
    io.SignedVarint(c.literalTail);
    io.Field(c.krxCrc);
    return io.ok() ? Reached::Whole : Reached::Head;
}

ByteSpan Name2(const Container& c) {
    return (c.flags & kOwnName2) != 0 ? c.name2 : c.name1;
}

// The creator text of the creator's name and a version, its numbers with
// dots between them, then zeros; nothing when it does not fit.
std::optional<std::array<char, kCreatorTextSize>> CreatorText(const Container& c) {
    std::array<char, kCreatorTextSize> text{};
    char* at = std::copy_n(kCreatorName, sizeof kCreatorName - 1, text.data());
    char* const end = text.data() + text.size();
    for (std::size_t i = 0; i < std::min<std::uint64_t>(c.versionCount, kMaxVersionNumbers); ++i) {
        if (i != 0) {
            if (at == end) return std::nullopt;
            *at++ = '.';
        }
        const auto [next, error] = std::to_chars(at, end, c.creatorVersion[i]);
        if (error != std::errc{}) return std::nullopt;
        at = next;
    }
    return text;
}

// Takes the creator's version from h into c when its creator text is one
// that CreatorText makes again (the encoder's).
void TakeCreatorVersion(const KrxHeader& h, Container& c) {
    constexpr std::size_t kNameLen = sizeof kCreatorName - 1;
    if (!std::equal(kCreatorName, kCreatorName + kNameLen, h.CreatorText)) return;
    Container read;
    const char* at = h.CreatorText + kNameLen;
    const char* const end = h.CreatorText + kCreatorTextSize;
    while (read.versionCount < kMaxVersionNumbers) {
        const auto [next, error] = std::from_chars(at, end, read.creatorVersion[read.versionCount]);
        if (error != std::errc{}) return;
        ++read.versionCount;
        at = next;
        if (at == end || *at != '.') break;
        ++at;
    }
    const std::optional<std::array<char, kCreatorTextSize>> text = CreatorText(read);
    if (!text || !std::ranges::equal(*text, h.CreatorText)) return;
    c.flags |= kCreatorVersion;
    c.versionCount = read.versionCount;
    c.creatorVersion = read.creatorVersion;
}

// The header the encoder would have written: its magic and version, zeros
// where it writes them, the default block size, the creator's name (the
// engine's version differs from build to build, so it is left to the
// patches), and the fields the container keeps. The derived fields are left
// to Derived.
KrxHeader Predicted(const Container& c) {
    KrxHeader h{};
    std::copy_n(kMagic, sizeof kMagic, h.Magic);
    std::copy_n(kVersion, sizeof kVersion, h.Version);
    h.OldCrc = c.oldCrc;
    h.NewCrc = c.newCrc;
    h.NewWriteTime = c.writeTime;
    h.NewSize = static_cast<std::uint32_t>(c.newSize);
    h.BlockSize = kDefaultBlockSize;
    std::copy_n(kCreatorName, sizeof kCreatorName - 1, h.CreatorText);
    if ((c.flags & kCreatorVersion) != 0) {
        if (const auto text = CreatorText(c)) std::ranges::copy(*text, h.CreatorText);
    }
    return h;
}

// The fields that the others give, each from those before it: the text
// lengths from the texts, then, in the order of Container::derivedDeltas,
// the access time of the write time (a file just written), the records that
// cover NewSize and the empty one the encoder closes with, the bits that two
// per record take, and the literal area right after the bit area.
// visit(field, derived) for each, which may set h.*field before the next is
// derived from it.
template <typename Visit>
void Derived(KrxHeader& h, const Container& c, Visit visit) {
    h.LabelLen = static_cast<std::uint8_t>(c.label.size());
    h.Name1Len = static_cast<std::uint8_t>(c.name1.size());
    h.Name2Len = static_cast<std::uint8_t>(Name2(c).size());
    h.CommentLen = static_cast<std::uint16_t>(c.comment.size());
    visit(&KrxHeader::NewAccessTime, h.NewWriteTime);
    const std::uint64_t block = h.BlockSize;
    visit(&KrxHeader::BlockCount,
          block == 0 ? 0 : (std::uint64_t{h.NewSize} + block - 1) / block + 1);
    visit(&KrxHeader::BitAreaSize, (std::uint64_t{h.BlockCount} + 3) / 4);
    visit(&KrxHeader::LiteralOffset, kHeaderSize + h.TextsSize() + h.BitAreaSize);
}
using DerivedField = std::uint32_t KrxHeader::*;

// A 32-bit field less its derived value, as the nearest signed number.
std::int64_t DeltaOf(std::uint32_t field, std::uint64_t derived) {
    return static_cast<std::int32_t>(field - static_cast<std::uint32_t>(derived));
}

// The patches that turn the prediction into the header: runs of bytes that
// differ, joined across up to two equal bytes (cheaper than a new run).
std::vector<HeaderPatch> Patches(ByteSpan header, std::span<const std::uint8_t> predicted) {
    constexpr std::size_t kJoin = 2;
    std::vector<HeaderPatch> patches;
    for (std::size_t at = 0, end = 0; at < kHeaderSize;) {
        if (header[at] == predicted[at]) {
            ++at;
            continue;
        }
        std::size_t stop = at + 1;
        for (std::size_t next = stop; next < kHeaderSize && next <= stop + kJoin; ++next) {
            if (header[next] != predicted[next]) stop = next + 1;
        }
        patches.push_back({at - end, header.subspan(at, stop - at)});
        end = at = stop;
    }
    return patches;
}

// The container for a KRX file's header h (as raw) and texts.
Container Fold(const KrxHeader& h, ByteSpan raw, ByteSpan texts) {
    Container c;
    c.oldCrc = h.OldCrc;
    c.newCrc = h.NewCrc;
    c.writeTime = h.NewWriteTime;
    c.newSize = h.NewSize;
    c.label = texts.first(h.LabelLen);
    c.name1 = texts.subspan(h.LabelLen, h.Name1Len);
    const ByteSpan name2 = texts.subspan(std::size_t{h.LabelLen} + h.Name1Len, h.Name2Len);
    c.comment = texts.last(h.CommentLen);
    const bool ownName2 = !std::ranges::equal(name2, c.name1);
    if (ownName2) c.name2 = name2;
    c.flags = (h.LabelLen != 0 ? kHasLabel : 0u) | (ownName2 ? kOwnName2 : 0u) |
              (h.CommentLen != 0 ? kHasComment : 0u);
    TakeCreatorVersion(h, c);
    auto delta = c.derivedDeltas.begin();
    KrxHeader mirror = h;
    Derived(mirror, c, [&](DerivedField field, std::uint64_t derived) {
        *delta = DeltaOf(h.*field, derived);
        if (*delta != 0) c.flags |= kKept << (delta - c.derivedDeltas.begin());
        ++delta;
    });
    // The reader sets the derived fields after the patches: they need none.
    KrxHeader predicted = Predicted(c);
    Derived(predicted, c, [&](DerivedField field, std::uint64_t) { predicted.*field = h.*field; });
    c.patches = Patches(raw, EncodeHeader(predicted));
    c.patchCount = c.patches.size();
    if (!c.patches.empty()) c.flags |= kHasPatches;
    return c;
}

// The KRX header and texts that a container stands for; nothing for a
// damaged one (flags it does not know, patches outside the header, texts too
// long for their fields, a count out of a field's reach).
std::optional<std::vector<std::uint8_t>> Rebuild(const Container& c) {
    if ((c.flags & ~kKnownFlags) != 0 || c.patchCount != c.patches.size() ||
        c.newSize > UINT32_MAX || c.versionCount > kMaxVersionNumbers ||
        ((c.flags & kCreatorVersion) != 0 && !CreatorText(c)) || c.label.size() > kMaxTextLen ||
        c.name1.size() > kMaxTextLen || Name2(c).size() > kMaxTextLen ||
        c.comment.size() > UINT16_MAX) {
        return std::nullopt;
    }
    std::array<std::uint8_t, kHeaderSize> raw = EncodeHeader(Predicted(c));
    std::size_t at = 0;
    for (const HeaderPatch& patch : c.patches) {
        if (patch.gap > kHeaderSize - at || patch.bytes.empty() ||
            patch.bytes.size() > kHeaderSize - at - patch.gap) {
            return std::nullopt;
        }
        at += static_cast<std::size_t>(patch.gap);
        std::ranges::copy(patch.bytes, raw.begin() + static_cast<std::ptrdiff_t>(at));
        at += patch.bytes.size();
    }
    KrxHeader h = DecodeHeader(raw);
    bool fits = true;
    auto delta = c.derivedDeltas.begin();
    Derived(h, c, [&](DerivedField field, std::uint64_t derived) {
        const std::int64_t d = *delta++;
        fits = fits && d == static_cast<std::int32_t>(d);
        h.*field = static_cast<std::uint32_t>(derived) + static_cast<std::uint32_t>(d);
    });
    if (!fits) return std::nullopt;
    raw = EncodeHeader(h);
    std::vector<std::uint8_t> head(raw.begin(), raw.end());
    for (const ByteSpan text : {c.label, c.name1, Name2(c), c.comment}) {
        head.insert(head.end(), text.begin(), text.end());
    }
    return head;
}

// The size of the KRX file, from its LiteralOffset; nothing when it would
// fall outside what a size can be.
std::optional<std::uint64_t> KrxSize(const Container& c, std::span<const std::uint8_t> head) {
    const std::uint32_t literalOffset = DecodeHeader(head.first<kHeaderSize>()).LiteralOffset;
    if (c.literalTail < -static_cast<std::int64_t>(literalOffset)) return std::nullopt;
    return literalOffset + static_cast<std::uint64_t>(c.literalTail);
}

// A stream in a zstd frame, or as it is where the frame would not be
// smaller (a few bytes): its size times two, plus one for a frame; the
// frame's size; the bytes.
void PutLiterals(ByteWriter& out, const std::vector<std::uint8_t>& literals, ByteSpan old) {
    std::vector<std::uint8_t> frame;
    if (!literals.empty()) frame = CompressFrame(literals, old, kLevel);
    const bool framed = frame.size() < literals.size();
    out.Varint(literals.size() * 2 + (framed ? 1 : 0));
    if (framed) out.Varint(frame.size());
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
        const RebuiltNew neu = RebuildNew(h, *streams, old);
        const SourcedStreams sourced = FindSources(h, *streams, old, neu, true);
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
                Modelled(h, FindSources(h, *streams, old, neu, false), *streams, old);
            if (plain.size() < modelled.size()) modelled = std::move(plain);
        }
        if (RecordsWithinBound(h, headSize + modelled.size())) {
            return {CompactForm::Modelled, std::move(modelled)};
        }
    }
    // An empty body (a file that ends with its texts) is no frame at all, as
    // the reader expects: a frame of nothing would still take its bytes.
    if (body.empty()) return {CompactForm::Whole, {}};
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

    const ByteSpan head = krxFile.first(static_cast<std::size_t>(headSize));
    const std::uint32_t krxCrc = Crc32(0, krxFile);
    // The form is chosen knowing the size of the whole patch; the opening's
    // does not depend on the form.
    const std::size_t openingSize =
        CompactOpening(head, CompactForm::Whole, krxFile.size(), krxCrc).size();
    const ByteSpan body = krxFile.subspan(head.size());
    auto [form, content] = ChooseForm(h, body, old, openingSize);
    compact = CompactOpening(head, form, krxFile.size(), krxCrc);
    compact.insert(compact.end(), content.begin(), content.end());
    return KRX_OK;
}

std::vector<std::uint8_t> CompactOpening(ByteSpan head, CompactForm form, std::uint64_t krxSize,
                                         std::uint32_t krxCrc) {
    const KrxHeader h = DecodeHeader(head.first<kHeaderSize>());
    Container c = Fold(h, head.first(kHeaderSize), head.subspan(kHeaderSize));
    if (form == CompactForm::Whole) c.flags |= kWholeBody;
    c.literalTail = static_cast<std::int64_t>(krxSize) - h.LiteralOffset;
    c.krxCrc = krxCrc;
    ByteWriter out;
    ContainerFields(out, c);
    return std::move(out.Data());
}

std::optional<std::uint16_t> CompactVersion(ByteSpan compact) {
    ByteReader in(compact);
    Container c;
    if (ContainerFields(in, c) == Reached::Nothing) return std::nullopt;
    return static_cast<std::uint16_t>(c.version);
}

std::optional<std::vector<std::uint8_t>> CompactHead(ByteSpan compact) {
    ByteReader in(compact);
    Container c;
    if (ContainerFields(in, c) < Reached::Head) return std::nullopt;
    return Rebuild(c);
}

std::optional<CompactSummary> SummarizeCompact(ByteSpan compact) {
    ByteReader in(compact);
    Container c;
    if (ContainerFields(in, c) != Reached::Whole) return std::nullopt;
    const std::optional<std::vector<std::uint8_t>> head = Rebuild(c);
    if (!head) return std::nullopt;
    const std::optional<std::uint64_t> krxSize = KrxSize(c, *head);
    if (!krxSize) return std::nullopt;
    return CompactSummary{c.Form(), *krxSize};
}

std::int16_t ExpandPatch(ByteSpan old, ByteSpan compact, KrxFileSink& out) {
    ByteReader in(compact);
    Container c;
    const Reached reached = ContainerFields(in, c);
    if (reached == Reached::Nothing) return KRX_INVALID_KRX;
    if (reached == Reached::Version) {
        return c.version != kCompactVersion ? KRX_BAD_VERSION : KRX_INVALID_KRX;
    }
    const std::optional<std::vector<std::uint8_t>> head = Rebuild(c);
    if (!head) return KRX_INVALID_KRX;
    const KrxHeader h = DecodeHeader(std::span(*head).first<kHeaderSize>());
    if (Crc32(0, old) != h.OldCrc) return KRX_INCORRECT_OLD;

    const std::optional<std::uint64_t> krxSize = KrxSize(c, *head);
    if (reached != Reached::Whole || !krxSize || *krxSize < head->size()) return KRX_INVALID_KRX;
    if (c.Form() == CompactForm::Modelled && !RecordsWithinBound(h, compact.size())) {
        return KRX_INVALID_KRX;
    }
    out.Size(*krxSize);
    out.Put(0, *head);
    const BodyOut body{out, head->size(), *krxSize - head->size()};
    const std::optional<std::uint32_t> bodyCrc =
        c.Form() == CompactForm::Whole ? ExpandWholeBody(in.Bytes(in.Left()), old, body)
                                       : ExpandModelledBody(in, h, old, body);
    if (!bodyCrc) return KRX_INVALID_KRX;
    return CrcCombine(Crc32(0, *head), *bodyCrc, body.size) == c.krxCrc ? KRX_OK : KRX_INVALID_KRX;
}

std::int16_t ExpandPatch(ByteSpan old, ByteSpan compact, std::vector<std::uint8_t>& krxFile) {
    VectorSink sink;
    const std::int16_t status = ExpandPatch(old, compact, sink);
    if (status == KRX_OK) krxFile = std::move(sink.Bytes());
    return status;
}

}  // namespace krx
