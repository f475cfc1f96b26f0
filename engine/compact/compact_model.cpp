#include "compact_model.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

#include "byte_stream.h"
#include "compact_mixer.h"
#include "range_coder.h"

namespace krx {
namespace {

// Rebuilt programs differ from their OLD mostly in 8-byte addresses, so a
// byte's place in an 8-byte word of NEW says much about whether it changed
// and by how much.
constexpr unsigned kWord = 8;
// What the byte of NEW before a replaced one says of its difference: kept,
// or replaced, with or without a carry out of it, by a difference up or down.
constexpr unsigned kCarryStates = 5;
constexpr unsigned kOldClasses = 4;
constexpr unsigned kSourceStates = 3;
constexpr unsigned kMaskContexts = kWord * 8 * 8 * 4 * kOldClasses * kSourceStates;

// Whether a byte of OLD is kept tells from its value too: the zero and 0xFF
// bytes of an address's high end or a small number stay, the low end of an
// address moves.
unsigned OldClass(std::uint8_t b) {
    return b == 0 ? 0 : b == 0xFF ? 1 : b < 0x80 ? 2 : 3;
}

// An offset's zigzag value back to the signed distance, taken unsigned so
// that the cursor wraps rather than overflows.
std::uint64_t Unzigzag(std::uint64_t v) {
    return (v >> 1) ^ (0 - (v & 1));
}
constexpr unsigned kTopBits = 3;  // bits under a number's highest that are modelled
constexpr unsigned kMaxNumberBits = 64;
constexpr std::uint16_t kKeptStart = 1u << 15;

// Slots of each hashed table: twice the patch's records, from 2^10 to 2^18.
// A table much larger than the contexts a patch can have would only be
// paged in (the hashes spread even a few thousand records over all of it),
// and the kit expands a patch for every file it updates, most of them small.
unsigned HashBits(const KrxHeader& h) {
    return std::clamp(static_cast<unsigned>(std::bit_width(h.BlockCount)) + 1, 10u, 18u);
}
constexpr std::uint32_t kCoarseApart = 0x55555;

// The high byte of the 4-byte half of a word of OLD (lined up with NEW's
// words) that holds a byte, plus one: whether a byte changes depends on
// what it is part of (an address into a region that moved, a small number
// that did not), which the high byte tells; the byte itself, or more bytes,
// split the contexts too finely to learn.
std::uint32_t OldTopByte(std::span<const std::uint8_t> old, std::uint64_t oldPos, unsigned place) {
    const std::uint64_t top = oldPos - place % 4 + 3;
    return (top < old.size() ? old[top] : 0u) + 1;
}

// Copies since the last change, in eight steps.
unsigned SinceBucket(std::uint32_t since) {
    if (since < 3) return since;
    if (since < 5) return 3;
    if (since < 9) return 4;
    if (since < 17) return 5;
    return since < 64 ? 6 : 7;
}

// The two high bytes of the 4-byte half of a word of OLD that holds a
// replaced byte: the region of OLD an address there points to.
std::uint32_t OldHalfWordRegion(std::span<const std::uint8_t> old, std::uint64_t oldPos,
                                unsigned place) {
    const std::uint64_t high = oldPos - place % 4 + 2;
    const auto at = [&](std::uint64_t pos) { return pos < old.size() ? old[pos] : 0u; };
    return at(high + 1) << 8 | at(high);
}

// The two high bytes of the four bytes of OLD at pos, hashed: what region
// an address there points to. The low bytes would tell one address from
// another, which predicts less (a context seen once has learnt nothing).
std::uint32_t OldRegion(std::span<const std::uint8_t> old, std::uint64_t pos) {
    std::uint32_t h = 0;
    for (unsigned j = 2; j < 4; ++j) {
        h = h * 0x2F0B3u + (pos + j < old.size() ? old[pos + j] : 0u) + 1;
    }
    return h ^ h >> 15;
}

// A number as its length in bits, the few bits under its highest under
// that length, the rest at even odds.
struct NumberModel {
    NumberModel() {
        bits.fill(kProbHalf);
        for (auto& tree : top) tree.fill(kProbHalf);
    }
    std::array<Prob, 128> bits;
    std::array<std::array<Prob, 1u << kTopBits>, kMaxNumberBits + 1> top;
};

struct Model {
    // The records and the differences are coded apart, each with its own
    // hashed tables: the other's get one slot.
    Model(bool records, unsigned hashBits)
        : changeByOld(records ? hashBits : 1),
          maskByOld(records ? hashBits : 1),
          regionBits(records ? 1 : hashBits),
          diffInRegion(std::size_t{1} << regionBits),
          jumpBits(records ? hashBits : 0),
          jumpFrom(std::size_t{1} << jumpBits) {
        for (auto& tree : other) tree.fill(kProbHalf);
        for (auto& tree : sourceMode) tree.fill(kProbHalf);
        mask.fill(Counter{kKeptStart});
        repeat.fill(kProbHalf);
        region.fill(kProbHalf);
        coarse.fill(kProbHalf);
        recent.fill(kProbHalf);
        for (auto& tree : diff) tree.fill(kProbHalf);
    }

    std::array<Counter, 16 * 8 * kWord> change;
    HashedCounters changeByOld;
    Mixer<2, 4> changeMix;
    std::array<std::array<Prob, 4>, 4 * 3 * kWord> other;
    std::array<Counter, kMaskContexts> mask;
    HashedCounters maskByOld;
    Mixer<2, 4> maskMix;
    NumberModel offset;
    std::array<Prob, 2> again{kProbHalf, kProbHalf};
    unsigned lastAgain = 0;
    std::array<std::array<Prob, 4>, 2 * 4> sourceMode;
    NumberModel sourceShift;
    unsigned lastMode = 0;
    std::uint64_t lastDelta = 0;  // of the last source, less its record's place in NEW
    std::array<Prob, kWord * 2 * kCarryStates> repeat;
    std::array<std::array<Prob, 256>, kWord * kCarryStates> diff;
    std::array<Prob, kWord * kCarryStates> recent;
    std::uint8_t lastDiff = 0;
    std::array<Prob, kWord * 2 * kCarryStates> region;
    std::array<Prob, kWord * 2 * kCarryStates> coarse;
    unsigned regionBits;
    ZeroedTable<std::uint16_t> diffInRegion;  // per hashed region: the last difference + 1
    unsigned jumpBits;
    ZeroedTable<std::uint32_t> jumpFrom;  // per hashed cursor: the last target from there + 1
    unsigned lastOld = 0;
    std::uint64_t lastPos = ~std::uint64_t{0} - 1;

    unsigned kinds = 0;                        // the last kinds, two bits each, the latest lowest
    unsigned lastOther = 0;                    // the kind of the last record that was not a copy
    std::uint32_t since = 0;                   // copies since the last record that was not one
    std::array<std::uint8_t, kWord> diffAt{};  // the last difference at each place
    std::array<std::uint8_t, kWord> repeatAt{};
    std::uint64_t kept = ~std::uint64_t{0};  // per byte of NEW, latest lowest: 1 kept from OLD
    bool bad = false;
};

struct Encoding {
    RangeEncoder rc;
    unsigned Fixed(int p1, unsigned bit) {
        rc.Fixed(static_cast<std::uint32_t>(4096 - p1) << 3, bit);
        return bit;
    }
    unsigned Bit(Prob& p, unsigned bit) {
        rc.Bit(p, bit);
        return bit;
    }
    unsigned Direct(unsigned bit) {
        rc.Direct(bit);
        return bit;
    }
};

struct Decoding {
    RangeDecoder rc;
    unsigned Fixed(int p1, unsigned /*bit*/) {
        return rc.Fixed(static_cast<std::uint32_t>(4096 - p1) << 3);
    }
    unsigned Bit(Prob& p, unsigned /*bit*/) { return rc.Bit(p); }
    unsigned Direct(unsigned /*bit*/) { return rc.Direct(); }
};

// Each coding function below takes the value to encode and returns the value
// coded, so that one function serves both directions: the decoding side
// ignores the value it is given.

// A value of `bits` bits, highest first, each bit under the bits above it.
template <class Side>
unsigned Tree(Side& side, Prob* probs, unsigned bits, unsigned value) {
    unsigned node = 1;
    for (unsigned i = bits; i-- > 0;) node = node << 1 | side.Bit(probs[node], value >> i & 1u);
    return node - (1u << bits);
}

template <class Side>
std::uint64_t CodeNumber(Side& side, NumberModel& nm, bool& bad, std::uint64_t v) {
    const unsigned bits = Tree(side, nm.bits.data(), 7, static_cast<unsigned>(std::bit_width(v)));
    if (bits > kMaxNumberBits) {
        bad = true;
        return 0;
    }
    if (bits <= 1) return bits;
    const unsigned rest = bits - 1;
    const unsigned top = std::min(rest, kTopBits);
    const unsigned low = rest - top;
    const std::uint64_t high =
        Tree(side, nm.top[bits].data(), top, static_cast<unsigned>(v >> low & ((1u << top) - 1)));
    std::uint64_t under = 0;
    for (unsigned i = low; i-- > 0;) {
        under = under << 1 | side.Direct(static_cast<unsigned>(v >> i & 1u));
    }
    return std::uint64_t{1} << rest | high << low | under;
}

std::uint64_t Zigzag(std::uint64_t v) {
    return v << 1 ^ (0 - (v >> 63));
}

// A jump's target, first tried as the last one taken from the same cursor
// (a hashed table of them): text that a release rewrote jumps again and
// again to the phrases OLD holds, and a program past the 16 MiB a jump
// reaches to the same few matches within them. Else as its distance from
// the cursor.
template <class Side>
std::uint64_t CodeJump(Side& side, Model& m, std::uint64_t cursor, std::uint64_t target) {
    std::uint32_t& before =
        m.jumpFrom[static_cast<std::uint32_t>(cursor * 0x9E3779B1u) >> (32 - m.jumpBits)];
    if (before != 0) {
        m.lastAgain = side.Bit(m.again[m.lastAgain], target + 1 == before ? 1u : 0u);
        if (m.lastAgain != 0) return before - 1;
    }
    target = cursor + Unzigzag(CodeNumber(side, m.offset, m.bad, Zigzag(target - cursor)));
    before = static_cast<std::uint32_t>(target + 1);
    return target;
}

// Where a replace or literal record's bytes are measured from
// (compact_sources.h): nowhere but the cursor (0), the place the last
// source's delta gives (1), or another (2), as its delta's distance from the
// last one's; under whether the record is a literal and the choice before.
// Past the 16 MiB a jump reaches, one delta serves record after record.
template <class Side>
std::uint64_t CodeSource(Side& side, Model& m, bool literal, std::uint64_t start,
                         std::uint64_t source) {
    const std::uint64_t delta = source - start;
    const unsigned mode = Tree(side, m.sourceMode[(literal ? 4 : 0) + m.lastMode].data(), 2,
                               source == kAsLiteral   ? 3
                               : source == kNoSource  ? 0
                               : delta == m.lastDelta ? 1
                                                      : 2);
    m.lastMode = mode;
    if (mode == 2) {
        m.lastDelta +=
            Unzigzag(CodeNumber(side, m.sourceShift, m.bad, Zigzag(delta - m.lastDelta)));
    }
    return mode == 0 ? kNoSource : mode == 3 ? kAsLiteral : start + m.lastDelta;
}

unsigned SourceAgrees(std::span<const std::uint8_t> old, std::uint64_t source, std::uint64_t cursor,
                      std::uint32_t j) {
    if (source >= kAsLiteral) return 0;
    return OldAt(old, source + j) == OldAt(old, cursor + j) ? 1 : 2;
}

std::uint32_t ChangeKey(std::uint32_t oldHash, unsigned previous, unsigned place) {
    return oldHash ^ (previous == 0 ? 1u : 0u) ^ place << 1;
}

// Whether a record changes anything (is not a copy) is predicted twice and
// mixed: under the kinds of the two records before it, how many copies came
// since the last change and its place in the word; and under the two high
// bytes of the four of OLD at the cursor, since the addresses into one
// region of a program change together wherever they occur. A change is then coded as its kind,
// under the last changed kind, the copies before it (0, 1, more) and its place.
template <class Side>
unsigned CodeKind(Side& side, Model& m, unsigned place, std::uint32_t oldHash, unsigned kind) {
    const unsigned previous = m.kinds & 3u;
    Counter& small = m.change[((m.kinds & 15u) * 8 + SinceBucket(m.since)) * kWord + place];
    m.changeByOld.Select(ChangeKey(oldHash, previous, place));
    const unsigned set = std::min(m.changeByOld.Seen(), 3u);
    const int p = m.changeMix.Predict({small.P12(), m.changeByOld.P12()}, set);
    const unsigned changed = side.Fixed(p, kind != 0 ? 1u : 0u);
    small.Update(changed);
    m.changeByOld.Update(changed);
    m.changeMix.Update(changed);
    if (changed == 0) {
        kind = 0;
        ++m.since;
    } else {
        const unsigned sinceCtx = std::min<std::uint32_t>(m.since, 2);
        auto& tree = m.other[(m.lastOther * 3 + sinceCtx) * kWord + place];
        kind = Tree(side, tree.data(), 2, kind - 1) + 1;
        if (kind > 3) {
            m.bad = true;
            return 0;
        }
        m.lastOther = kind;
        m.since = 0;
    }
    m.kinds = m.kinds << 2 | kind;
    return kind;
}

// The bytes of a record that is not a replace record, into the history of
// kept bytes: OLD's for a copy or a jump, new ones for literals.
void Keep(Model& m, std::size_t len, unsigned kind) {
    const std::uint64_t bit = kind == static_cast<unsigned>(BlockKind::Literal) ? 0 : 1;
    for (std::size_t j = 0; j < std::min<std::size_t>(len, 64); ++j) m.kept = m.kept << 1 | bit;
}

// A mask bit (1: the OLD byte is kept) under its place, whether the three
// bytes of NEW before it and the three before those (6 to 8 back: the same
// bytes of the word before) were kept, the kind of the record before, and
// the class of the OLD byte it keeps or replaces; mixed with a prediction
// under the high byte of OLD's half word that holds it, its place and the
// three bits before it. A record with a source adds whether OLD's byte there
// agrees with the one at the cursor (1) or not (2), else 0: NEW's byte is
// nearly always the source's, so it is kept where the two agree.
template <class Side>
unsigned CodeMaskBit(Side& side, Model& m, unsigned place, std::uint8_t oldByte,
                     std::uint32_t oldTop, unsigned agree, unsigned bit) {
    const unsigned previousKind = m.kinds >> 2 & 3u;
    const auto recent = static_cast<unsigned>(m.kept & 7u);
    const auto wordBefore = static_cast<unsigned>(m.kept >> 5 & 7u);
    const unsigned oldClass = OldClass(oldByte);
    Counter& small =
        m.mask[((((place * 8 + recent) * 8 + wordBefore) * 4 + previousKind) * kOldClasses +
                oldClass) *
                   kSourceStates +
               agree];
    m.maskByOld.Select(oldTop ^ (place << 3 | recent) * 0x9E3779B1u);
    const unsigned set = std::min(m.maskByOld.Seen(), 3u);
    const int p = m.maskMix.Predict({small.P12(), m.maskByOld.P12()}, set);
    bit = side.Fixed(p, bit);
    small.Update(bit);
    m.maskByOld.Update(bit);
    m.maskMix.Update(bit);
    m.kept = m.kept << 1 | bit;
    return bit;
}

// A difference is first tried as the one last seen at its place, then coded
// whole. Both under its place and what the byte of NEW before it says: kept,
// or replaced with a carry out of it or not and a difference up or down (a
// shifted address carries into its next byte exactly when its low byte
// wrapped).
template <class Side>
std::uint8_t CodeDiff(Side& side, Model& m, std::uint64_t newPos, std::uint8_t oldByte,
                      std::uint32_t region, std::uint8_t diff) {
    const auto place = static_cast<unsigned>(newPos % kWord);
    unsigned carry = 0;
    if (m.lastPos + 1 == newPos) {
        carry = 1 + (m.lastOld + m.lastDiff > 0xFF ? 2u : 0u) + (m.lastDiff >= 0x80 ? 1u : 0u);
    }
    // The addresses into one region moved by one amount, so the difference
    // last seen under the same region, place and carry comes first.
    const std::uint32_t key = ((region * kWord + place) * kCarryStates + carry) * 0x9E3779B1u;
    std::uint16_t& inRegion = m.diffInRegion[key >> (32 - m.regionBits)];
    // A region not seen yet borrows from the coarser one of its highest byte
    // alone, kept in the same table (the offset keeps the keys apart).
    const std::uint32_t coarseKey =
        (((region >> 8) * kWord + place) * kCarryStates + carry + kCoarseApart) * 0x9E3779B1u;
    std::uint16_t& inCoarse = m.diffInRegion[coarseKey >> (32 - m.regionBits)];
    if (inRegion == 0 && inCoarse != 0) {
        const auto predicted = static_cast<std::uint8_t>(inCoarse - 1);
        const unsigned same = predicted == m.diffAt[place] ? 1u : 0u;
        Prob& p = m.coarse[(place * 2 + same) * kCarryStates + carry];
        if (side.Bit(p, diff == predicted ? 1u : 0u) != 0) {
            inRegion = inCoarse;
            m.repeatAt[place] = static_cast<std::uint8_t>(same);
            m.diffAt[place] = predicted;
            m.lastDiff = predicted;
            m.lastOld = oldByte;
            m.lastPos = newPos;
            return predicted;
        }
    }
    if (inRegion != 0) {
        const auto predicted = static_cast<std::uint8_t>(inRegion - 1);
        const unsigned same = predicted == m.diffAt[place] ? 1u : 0u;
        Prob& p = m.region[(place * 2 + same) * kCarryStates + carry];
        if (side.Bit(p, diff == predicted ? 1u : 0u) != 0) {
            m.repeatAt[place] = static_cast<std::uint8_t>(same);
            m.diffAt[place] = predicted;
            inCoarse = inRegion;
            m.lastDiff = predicted;
            m.lastOld = oldByte;
            m.lastPos = newPos;
            return predicted;
        }
    }
    const unsigned ctx = (place * 2 + m.repeatAt[place]) * kCarryStates + carry;
    const unsigned repeat = side.Bit(m.repeat[ctx], diff == m.diffAt[place] ? 1u : 0u);
    if (repeat != 0) {
        diff = m.diffAt[place];
    } else {
        const bool other = m.lastDiff != m.diffAt[place];
        unsigned recent = 0;
        if (other) {
            recent = side.Bit(m.recent[place * kCarryStates + carry], diff == m.lastDiff ? 1u : 0u);
        }
        if (recent != 0) {
            diff = m.lastDiff;
        } else {
            diff = static_cast<std::uint8_t>(
                Tree(side, m.diff[place * kCarryStates + carry].data(), 8, diff));
        }
        m.diffAt[place] = diff;
    }
    m.repeatAt[place] = static_cast<std::uint8_t>(repeat);
    inRegion = static_cast<std::uint16_t>(diff + 1);
    inCoarse = inRegion;
    m.lastDiff = diff;
    m.lastOld = oldByte;
    m.lastPos = newPos;
    return diff;
}

// Calls each(newPos, oldPos) for every replaced byte, in order, with the
// masks and offsets of s: where it lies in NEW and where in OLD the byte it
// is measured against. False when the masks or offsets run short.
template <class Each>
bool ForEachDiff(const KrxHeader& h, const PatchStreams& s, std::span<const std::uint64_t> sources,
                 Each each) {
    ByteReader masks(s[Masks]), offsets(s[Offsets]);
    std::size_t next = 0;
    Record r{};
    std::uint64_t cursor = 0;
    for (RecordWalk walk(h); walk.More(); walk.Next(r.kind, cursor)) {
        r.kind = KindAt(s, walk.Index());
        const std::uint32_t len = walk.Len();
        cursor = walk.Cursor();
        if (r.kind == BlockKind::Jump) {
            cursor += static_cast<std::uint64_t>(offsets.SignedVarint());
            if (!offsets.ok()) return false;
        }
        if (r.kind == BlockKind::Replace || r.kind == BlockKind::Literal) {
            if (next == sources.size()) return false;
            const std::uint64_t source = sources[next++];
            r.keep.fill(0);
            if (r.kind == BlockKind::Replace) {
                const auto mask = masks.Bytes(MaskBytes(len));
                if (!masks.ok()) return false;
                for (std::size_t b = 0; b < mask.size(); ++b) r.SetKeepByte(b, mask[b]);
            }
            if (TravelsAsIs(r.kind, source)) continue;
            const std::uint64_t base = MeasuredFrom(source, cursor);
            bool more = true;
            ForEachReplaced(
                r, len, [&](std::uint32_t j) { more = more && each(walk.Start() + j, base + j); });
            if (!more) return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> EncodeRecords(const KrxHeader& h, const PatchStreams& s,
                                        std::span<const std::uint64_t> sources,
                                        std::span<const std::uint8_t> old) {
    std::size_t next = 0;
    const auto m = std::make_unique<Model>(true, HashBits(h));
    Encoding side;
    ByteReader masks(s[Masks]), offsets(s[Offsets]);
    BlockKind kind{};
    std::uint64_t jumpTo = 0;
    for (RecordWalk walk(h); walk.More(); walk.Next(kind, jumpTo)) {
        const std::uint64_t cursor = walk.Cursor();
        const std::uint32_t len = walk.Len();
        kind =
            static_cast<BlockKind>(CodeKind(side, *m, walk.Start() % kWord, OldRegion(old, cursor),
                                            static_cast<unsigned>(KindAt(s, walk.Index()))));
        if (kind != BlockKind::Replace) Keep(*m, len, static_cast<unsigned>(kind));
        if (kind == BlockKind::Replace || kind == BlockKind::Literal) {
            CodeSource(side, *m, kind == BlockKind::Literal, walk.Start(), sources[next++]);
        }
        if (kind == BlockKind::Jump) {
            jumpTo = CodeJump(side, *m, cursor, cursor + Unzigzag(offsets.Varint()));
        } else if (kind == BlockKind::Replace) {
            const auto mask = masks.Bytes(MaskBytes(len));
            for (std::uint32_t j = 0; j < len; ++j) {
                const unsigned place = (walk.Start() + j) % kWord;
                CodeMaskBit(
                    side, *m, place, OldAt(old, cursor + j), OldTopByte(old, cursor + j, place),
                    SourceAgrees(old, sources[next - 1], cursor, j), mask[j / 8] >> (j % 8) & 1u);
            }
        }
    }
    return side.rc.Finish();
}

std::vector<std::uint8_t> EncodeDiffs(const KrxHeader& h, const PatchStreams& s,
                                      std::span<const std::uint64_t> sources,
                                      std::span<const std::uint8_t> diffs,
                                      std::span<const std::uint8_t> old) {
    const auto m = std::make_unique<Model>(false, HashBits(h));
    Encoding side;
    std::size_t next = 0;
    ForEachDiff(h, s, sources, [&](std::uint64_t newPos, std::uint64_t oldPos) {
        const auto place = static_cast<unsigned>(newPos % kWord);
        CodeDiff(side, *m, newPos, OldAt(old, oldPos), OldHalfWordRegion(old, oldPos, place),
                 diffs[next++]);
        return true;
    });
    return side.rc.Finish();
}

struct RecordDecoder::State {
    State(const KrxHeader& h, std::span<const std::uint8_t> coded, std::span<const std::uint8_t> o)
        : old(o),
          model(std::make_unique<Model>(true, HashBits(h))),
          side{RangeDecoder(coded)},
          walk(h),
          region(OldRegion(old, 0)) {}
    std::span<const std::uint8_t> old;
    std::unique_ptr<Model> model;
    Decoding side;
    RecordWalk walk;
    std::uint32_t region;  // of OLD at the walk's cursor
};

RecordDecoder::RecordDecoder(const KrxHeader& h, std::span<const std::uint8_t> coded,
                             std::span<const std::uint8_t> old)
    : state_(std::make_unique<State>(h, coded, old)) {}

RecordDecoder::~RecordDecoder() = default;

bool RecordDecoder::Damaged() const {
    return state_->side.rc.Overrun() || state_->model->bad;
}

bool RecordDecoder::Next(DecodedRecord& out) {
    State& s = *state_;
    Model& m = *s.model;
    if (!s.walk.More() || Damaged()) return false;
    const std::uint32_t len = s.walk.Len();
    const std::uint32_t start = s.walk.Start();
    std::uint64_t cursor = s.walk.Cursor();
    // Most records are copies: the context of the next one, if this one
    // is, is fetched while this one is decoded.
    const std::uint32_t afterCopy = OldRegion(s.old, cursor + len);
    m.changeByOld.Prefetch(ChangeKey(afterCopy, 0, (start + len) % kWord));
    const auto kind = static_cast<BlockKind>(CodeKind(s.side, m, start % kWord, s.region, 0));
    if (kind != BlockKind::Replace) Keep(m, len, static_cast<unsigned>(kind));
    Record& r = out.record;
    r.kind = kind;
    out.source = kNoSource;
    if (kind == BlockKind::Replace || kind == BlockKind::Literal) {
        out.source = CodeSource(s.side, m, kind == BlockKind::Literal, start, 0);
        r.keep.fill(0);
    }
    if (kind == BlockKind::Jump) {
        cursor = CodeJump(s.side, m, cursor, 0);
    } else if (kind == BlockKind::Replace) {
        for (std::uint32_t j = 0; j < len; ++j) {
            const unsigned place = (start + j) % kWord;
            const unsigned keep = CodeMaskBit(s.side, m, place, OldAt(s.old, cursor + j),
                                              OldTopByte(s.old, cursor + j, place),
                                              SourceAgrees(s.old, out.source, cursor, j), 0);
            r.keep[j / 64] |= std::uint64_t{keep} << (j % 64);
        }
    }
    out.start = start;
    out.len = len;
    out.cursor = cursor;
    s.walk.Next(kind, cursor);
    if (kind == BlockKind::Jump) {
        s.region = OldRegion(s.old, s.walk.Cursor());
    } else if (kind != BlockKind::Literal) {
        s.region = afterCopy;
    }
    return !Damaged();
}

struct DiffDecoder::State {
    State(const KrxHeader& h, std::span<const std::uint8_t> coded, std::span<const std::uint8_t> o)
        : old(o), model(std::make_unique<Model>(false, HashBits(h))), side{RangeDecoder(coded)} {}
    std::span<const std::uint8_t> old;
    std::unique_ptr<Model> model;
    Decoding side;
};

DiffDecoder::DiffDecoder(const KrxHeader& h, std::span<const std::uint8_t> coded,
                         std::span<const std::uint8_t> old)
    : state_(std::make_unique<State>(h, coded, old)) {}

DiffDecoder::~DiffDecoder() = default;

bool DiffDecoder::Damaged() const {
    return state_->side.rc.Overrun();
}

std::uint8_t DiffDecoder::Next(std::uint64_t newPos, std::uint64_t oldPos) {
    State& s = *state_;
    const auto place = static_cast<unsigned>(newPos % kWord);
    return CodeDiff(s.side, *s.model, newPos, OldAt(s.old, oldPos),
                    OldHalfWordRegion(s.old, oldPos, place), 0);
}

}  // namespace krx
