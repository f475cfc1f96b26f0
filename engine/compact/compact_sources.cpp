#include "compact_sources.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "byte_stream.h"
#include "records.h"

namespace krx {
namespace {

using ByteSpan = std::span<const std::uint8_t>;

// NEW, as the streams make it from OLD.
std::vector<std::uint8_t> Rebuild(const KrxHeader& h, const PatchStreams& s, ByteSpan old) {
    // The records make at most BlockCount blocks, whatever NewSize says: a
    // damaged header must not make the form reserve gigabytes for nothing.
    std::vector<std::uint8_t> neu;
    neu.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(h.NewSize, std::uint64_t{h.BlockCount} * h.BlockSize)));
    ByteReader masks(s[Masks]), offsets(s[Offsets]), diffs(s[Diffs]), literals(s[Literals]);
    Record r{};
    for (RecordWalk walk(h); walk.More(); walk.Next(r.kind, r.jumpTo)) {
        const std::uint32_t len = walk.Len();
        r.kind = KindAt(s, walk.Index());
        std::uint64_t cursor = walk.Cursor();
        if (r.kind == BlockKind::Jump) {
            cursor += static_cast<std::uint64_t>(offsets.SignedVarint());
            r.jumpTo = static_cast<std::uint32_t>(cursor);
        }
        if (r.kind == BlockKind::Literal) {
            const ByteSpan bytes = literals.Bytes(len);
            neu.insert(neu.end(), bytes.begin(), bytes.end());
            continue;
        }
        const std::size_t at = neu.size();
        for (std::uint32_t j = 0; j < len; ++j) neu.push_back(OldAt(old, cursor + j));
        if (r.kind == BlockKind::Replace) {
            const ByteSpan mask = masks.Bytes(MaskBytes(len));
            for (std::size_t b = 0; b < mask.size(); ++b) r.SetKeepByte(b, mask[b]);
            ForEachReplaced(r, len, [&](std::uint32_t j) { neu[at + j] += diffs.U8(); });
        }
    }
    return neu;
}

bool Printable(std::uint8_t b) {
    return (b >= 0x20 && b < 0x7F) || b == '\n' || b == '\t';
}

// Whether NEW is text: nearly all of it printable. In text the replaced bytes
// of a record that has no source travel among the literals, as they are; in
// a program they are mostly addresses moved by a few, whose differences the
// model knows.
bool IsText(std::span<const std::uint8_t> neu) {
    const auto printable = static_cast<std::size_t>(std::ranges::count_if(neu, Printable));
    return printable >= neu.size() - neu.size() / 32;
}

// Where 8 bytes occur in OLD: one place per hash of them, at every fourth
// place of OLD (a match of 11 bytes or more is found from some place of NEW).
class OldIndex {
  public:
    static constexpr std::size_t kAnchor = 8;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    explicit OldIndex(ByteSpan old)
        : bits_(std::clamp(static_cast<unsigned>(std::bit_width(old.size() / 4)), 10u, 24u)),
          slots_(std::size_t{1} << bits_, kNone) {
        const std::uint64_t end = std::min<std::uint64_t>(old.size(), kNone);
        for (std::uint64_t pos = 0; pos + kAnchor <= end; pos += 4) {
            slots_[Slot(old.data() + pos)] = static_cast<std::uint32_t>(pos);
        }
    }
    std::uint32_t Find(const std::uint8_t* at) const { return slots_[Slot(at)]; }

  private:
    std::size_t Slot(const std::uint8_t* at) const {
        std::uint64_t v;
        std::memcpy(&v, at, sizeof v);
        return static_cast<std::size_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }
    unsigned bits_;
    std::vector<std::uint32_t> slots_;
};

// Chooses the sources record by record, as a delta tool extends its
// approximate matches: the delta (OLD place less NEW place) kept from the
// record before, the cursor's, and those the index finds for the bytes
// around the record are scored by how many bytes of NEW around the record
// they give, and the best is taken where it gives clearly more than the
// record's own coding would measure against.
class SourceFinder {
  public:
    SourceFinder(ByteSpan old, ByteSpan neu) : old_(old), new_(neu), index_(old) {}

    std::uint64_t Choose(std::uint64_t start, std::uint32_t len, std::uint64_t cursor,
                         bool literal) {
        const auto cursorDelta = static_cast<std::int64_t>(cursor - start);
        const std::size_t window = Window(start, len);
        // What the record's own coding measures against: the cursor for a
        // replace; a literal's bytes cost about half of theirs in a frame.
        const std::size_t own = literal ? window / 2 : Score(start, len, cursorDelta) + kMargin;
        // The last delta costs a fraction of a bit to name again, a new one
        // some twenty: it must give nearly all of the window.
        if (haveLast_ && last_ != cursorDelta && InOld(start, last_) &&
            Score(start, len, last_) > own) {
            return start + static_cast<std::uint64_t>(last_);
        }
        std::int64_t best = cursorDelta;
        std::size_t bestScore = std::max(own, window * 3 / 4);
        for (std::uint64_t q = start; q < start + kProbe && q + OldIndex::kAnchor <= new_.size();
             ++q) {
            const std::uint32_t at = index_.Find(new_.data() + q);
            if (at == OldIndex::kNone) continue;
            const std::int64_t delta = static_cast<std::int64_t>(at) - static_cast<std::int64_t>(q);
            if (!InOld(start, delta)) continue;
            const std::size_t score = Score(start, len, delta);
            if (score > bestScore) {
                best = delta;
                bestScore = score;
            }
        }
        if (best == cursorDelta) return kNoSource;
        last_ = best;
        haveLast_ = true;
        return start + static_cast<std::uint64_t>(best);
    }

  private:
    // The bytes of NEW that score a delta: a few before the record and
    // more after it, which tell a delta that holds on from one that
    // matched by chance (24 after gave libnode.so.108 1.6 % more bytes,
    // mariadbd 2.6 %); and the places of NEW looked up in the index.
    static constexpr std::uint64_t kBefore = 8, kAfter = 80, kProbe = 8;
    static constexpr std::size_t kMargin = 4;

    // Whether a source lies in OLD: one before its start would wrap round to
    // the values that say there is none.
    bool InOld(std::uint64_t start, std::int64_t delta) const {
        const auto at = static_cast<std::int64_t>(start) + delta;
        return at >= 0 && static_cast<std::uint64_t>(at) < old_.size();
    }

    std::size_t Window(std::uint64_t start, std::uint32_t len) const {
        const std::uint64_t from = start >= kBefore ? start - kBefore : 0;
        return static_cast<std::size_t>(std::min<std::uint64_t>(start + len + kAfter, new_.size()) -
                                        from);
    }
    // How many bytes of NEW around the record equal OLD's delta bytes on.
    std::size_t Score(std::uint64_t start, std::uint32_t len, std::int64_t delta) const {
        const std::uint64_t from = start >= kBefore ? start - kBefore : 0;
        const std::uint64_t to = std::min<std::uint64_t>(start + len + kAfter, new_.size());
        std::size_t score = 0;
        for (std::uint64_t j = from; j < to; ++j) {
            const std::uint64_t o = j + static_cast<std::uint64_t>(delta);
            score += o < old_.size() && old_[o] == new_[j];
        }
        return score;
    }

    ByteSpan old_, new_;
    OldIndex index_;
    std::int64_t last_ = 0;
    bool haveLast_ = false;
};

}  // namespace

RebuiltNew RebuildNew(const KrxHeader& h, const PatchStreams& s, ByteSpan old) {
    RebuiltNew rebuilt{Rebuild(h, s, old)};
    rebuilt.text = IsText(rebuilt.bytes);
    return rebuilt;
}

SourcedStreams FindSources(const KrxHeader& h, const PatchStreams& s, ByteSpan old,
                           const RebuiltNew& rebuilt, bool search) {
    const std::vector<std::uint8_t>& neu = rebuilt.bytes;
    const bool text = rebuilt.text;
    std::optional<SourceFinder> finder;
    if (search) finder.emplace(old, neu);
    SourcedStreams out;
    ByteReader masks(s[Masks]), offsets(s[Offsets]);
    Record r{};
    for (RecordWalk walk(h); walk.More(); walk.Next(r.kind, r.jumpTo)) {
        const std::uint32_t len = walk.Len();
        const std::uint64_t start = walk.Start();
        r.kind = KindAt(s, walk.Index());
        if (r.kind == BlockKind::Jump) {
            r.jumpTo = static_cast<std::uint32_t>(
                walk.Cursor() + static_cast<std::uint64_t>(offsets.SignedVarint()));
            continue;
        }
        if (r.kind == BlockKind::Copy) continue;
        const bool literal = r.kind == BlockKind::Literal;
        std::uint64_t source =
            finder ? finder->Choose(start, len, walk.Cursor(), literal) : kNoSource;
        r.keep.fill(0);
        if (!literal) {
            const ByteSpan mask = masks.Bytes(MaskBytes(len));
            for (std::size_t b = 0; b < mask.size(); ++b) r.SetKeepByte(b, mask[b]);
            if (source == kNoSource && text) source = kAsLiteral;
        }
        out.sources.push_back(source);
        if (TravelsAsIs(r.kind, source)) {
            ForEachReplaced(r, len,
                            [&](std::uint32_t j) { out.literals.push_back(neu[start + j]); });
            continue;
        }
        const std::uint64_t base = MeasuredFrom(source, walk.Cursor());
        ForEachReplaced(r, len, [&](std::uint32_t j) {
            out.diffs.push_back(static_cast<std::uint8_t>(neu[start + j] - OldAt(old, base + j)));
        });
    }
    return out;
}

}  // namespace krx
