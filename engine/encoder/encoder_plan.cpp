// Block choice: a dynamic program over the blocks of NEW.
//
// What a block costs depends on where the OLD cursor stands, and where it
// stands afterwards decides what the following blocks cost, so the choice is
// made over pairs (block, cursor). After each block only a handful of cursor
// positions are kept alive, each with the cheapest cost found to reach it:
//
//   - copy or replace from the cursor (kind 0 or 1): the cursor advances;
//   - literal (kind 3): the cursor stays, which lines it up with NEW again
//     after an insertion of whole blocks without paying for a jump;
//   - jump (kind 2): to an OLD offset below 16 MiB where the block occurs
//     exactly; the match index proposes the offsets whose following bytes
//     agree best with NEW, and a jump is only looked for when no live cursor
//     copies the block exactly. Beside them, a jump back to a known shift
//     (below) is offered at every block where the block occurs there.
//
// Known shifts: where a long run of copies shows OLD and NEW lined up (OLD's
// offset less NEW's), the shift is kept. A program's tables (relocations,
// unwind tables, pointers) repeat a small record, and once a few bytes were
// inserted before them, a cursor one record off often copies as many bytes as
// the right one: the exact-match search never runs, and the cursor stays where
// the differences are whatever two unrelated records give. At the shift that
// held before the table, the differences are the few that the addresses
// moved by, the same record after record, which the compact form codes in a
// few bits. A delta tool lines up that way (it extends approximate matches);
// offering the shift lets the costs choose it too.
//
// Cursors that cost more than the cheapest by over kPruneMargin are dropped:
// the cheapest one could jump to them for less (if they are reachable at all).
// The path is traced back and emitted whenever a single cursor survives, or
// at the latest every kMaxHistory blocks, so memory stays bounded whatever
// the size of NEW.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "encoder.h"

namespace krx {
namespace {

// Costs in bits, as the format spends them.
constexpr std::uint64_t kKindBits = 2;
constexpr std::uint64_t kFlagBits = 1;  // per byte of a kind-1 block
constexpr std::uint64_t kByteBits = 8;  // per literal byte
constexpr std::uint64_t kOffsetBits = 24;

constexpr std::size_t kMaxStates = 8;
constexpr std::uint64_t kPruneMargin = 2 * (kKindBits + kOffsetBits);
constexpr std::size_t kMaxVisits = 32;    // index entries looked at per jump search
constexpr std::size_t kMaxJumps = 4;      // jump targets offered per block
constexpr std::size_t kScoreWindow = 64;  // bytes compared to rank a jump target
constexpr std::size_t kMaxHistory = 1 << 16;
// Shifts kept, and the copies in a row that make a shift known. Measured on
// six programs and libraries: two shifts and 16 blocks gave 6 % less than
// none; 1, 4, 8 or 16 shifts and runs of 4, 8 or 32 blocks did no better.
constexpr std::size_t kKnownShifts = 2;
constexpr std::uint32_t kShiftRun = 16;
constexpr std::int64_t kNoShift = INT64_MIN;
constexpr std::uint64_t kProgressBlocks = 1 << 16;

// A cursor position alive after a block, and how the block got there.
struct State {
    std::uint64_t cursor;  // OLD cursor after the block
    std::uint64_t cost;
    std::uint8_t prev;  // index of the state before the block
    BlockKind kind;
};

std::size_t Mismatches(const std::uint8_t* a, const std::uint8_t* b, std::size_t len) {
    std::size_t count = 0;
    for (std::size_t j = 0; j < len; ++j) count += a[j] != b[j];
    return count;
}

class Planner {
  public:
    Planner(Bytes oldData, Bytes newData, std::uint16_t blockSize, BodyWriter& out)
        : old_(oldData), new_(newData), blockSize_(blockSize), index_(oldData), out_(out) {
        live_.push_back({0, 0, 0, BlockKind::Copy});
        // The history's room is taken once, for as many blocks as a patch
        // has up to kMaxHistory: a vector left to grow by doubling would, at
        // its last step, hold the old and the new copy together, half as
        // much again as the history itself at the encoder's peak. Untouched
        // room costs no memory.
        const std::uint64_t blocks = (new_.size() + blockSize_ - 1) / blockSize_;
        const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(blocks, kMaxHistory));
        history_.reserve(most * kMaxStates);
        starts_.reserve(most);
        path_.reserve(most);
    }

    void Run(const EncodeProgress& progress) {
        const std::uint64_t blocks = (new_.size() + blockSize_ - 1) / blockSize_;
        for (std::uint64_t i = 0; i < blocks; ++i) {
            if (progress && i % kProgressBlocks == 0) progress(i * blockSize_, new_.size());
            Step(i * blockSize_);
            if (live_.size() == 1 || starts_.size() >= kMaxHistory) Emit();
        }
        Emit();
        out_.Finish();
        if (progress) progress(new_.size(), new_.size());
    }

  private:
    std::size_t BlockLen(std::uint64_t at) const {
        return static_cast<std::size_t>(std::min<std::uint64_t>(blockSize_, new_.size() - at));
    }

    void Offer(std::uint64_t cursor, std::uint64_t cost, std::size_t prev, BlockKind kind) {
        State candidate{cursor, cost, static_cast<std::uint8_t>(prev), kind};
        for (State& s : next_) {
            if (s.cursor != cursor) continue;
            if (cost < s.cost) s = candidate;
            return;
        }
        next_.push_back(candidate);
    }

    // Decides block `at` for every live cursor, then keeps the best few.
    void Step(std::uint64_t at) {
        const std::size_t len = BlockLen(at);
        const std::uint8_t* target = new_.data() + at;
        next_.clear();
        bool anyExact = false;
        std::size_t best = 0;
        for (std::size_t k = 0; k < live_.size(); ++k) {
            const State& s = live_[k];
            if (s.cost < live_[best].cost) best = k;
            if (s.cursor + len <= old_.size()) {
                const std::size_t diff = Mismatches(old_.data() + s.cursor, target, len);
                anyExact |= diff == 0;
                const std::uint64_t cost =
                    diff == 0 ? kKindBits : kKindBits + kFlagBits * len + kByteBits * diff;
                Offer(s.cursor + len, s.cost + cost, k,
                      diff == 0 ? BlockKind::Copy : BlockKind::Replace);
            }
            Offer(s.cursor, s.cost + kKindBits + kByteBits * len, k, BlockKind::Literal);
        }
        if (!anyExact) OfferJumps(at, len, best);
        OfferKnownShifts(at, len, best);
        Prune();
        NoteShift(at + len);
        starts_.push_back(static_cast<std::uint32_t>(history_.size()));
        history_.insert(history_.end(), next_.begin(), next_.end());
        live_.swap(next_);
    }

    // Offers jumps from the cheapest live cursor to the OLD offsets whose
    // bytes agree longest with NEW from this block on.
    void OfferJumps(std::uint64_t at, std::size_t len, std::size_t from) {
        if (at + MatchIndex::kAnchorLen > new_.size()) return;
        const std::uint8_t* target = new_.data() + at;
        struct Target {
            std::uint64_t offset;
            std::size_t score;
        };
        Target picks[kMaxJumps];
        std::size_t count = 0;
        index_.ForEachCandidate(target, kMaxVisits, [&](std::uint64_t offset) {
            if (offset + len > old_.size() || std::memcmp(old_.data() + offset, target, len) != 0) {
                return;
            }
            const std::size_t score = Agreement(offset, at);
            if (count < kMaxJumps) {
                picks[count++] = {offset, score};
                return;
            }
            Target* worst = std::min_element(picks, picks + count,
                                             [](auto& a, auto& b) { return a.score < b.score; });
            if (score > worst->score) *worst = {offset, score};
        });
        const std::uint64_t cost = live_[from].cost + kKindBits + kOffsetBits;
        for (std::size_t j = 0; j < count; ++j) {
            Offer(picks[j].offset + len, cost, from, BlockKind::Jump);
        }
    }

    // Offers jumps from the cheapest live cursor back to the known shifts,
    // where the block occurs there exactly (a jump copies its block).
    void OfferKnownShifts(std::uint64_t at, std::size_t len, std::size_t from) {
        for (const std::int64_t shift : shifts_) {
            if (shift == kNoShift || shift < -static_cast<std::int64_t>(at)) continue;
            const std::uint64_t offset = at + static_cast<std::uint64_t>(shift);
            if (offset >= kMaxJumpOffset || offset + len > old_.size() ||
                std::memcmp(old_.data() + offset, new_.data() + at, len) != 0) {
                continue;
            }
            Offer(offset + len, live_[from].cost + kKindBits + kOffsetBits, from, BlockKind::Jump);
        }
    }

    // Follows the cheapest cursor's run of copies; a run of kShiftRun blocks
    // makes its shift known, in place of the shift known longest.
    void NoteShift(std::uint64_t end) {
        const State& cheapest = next_.front();
        if (cheapest.kind != BlockKind::Copy) {
            run_ = 0;
            return;
        }
        const std::int64_t shift =
            static_cast<std::int64_t>(cheapest.cursor) - static_cast<std::int64_t>(end);
        if (shift != runShift_) {
            runShift_ = shift;
            run_ = 0;
        }
        if (++run_ != kShiftRun || std::ranges::find(shifts_, shift) != shifts_.end()) return;
        shifts_[oldestShift_] = shift;
        oldestShift_ = (oldestShift_ + 1) % kKnownShifts;
    }

    // How many of the next kScoreWindow bytes of NEW equal OLD from offset on.
    std::size_t Agreement(std::uint64_t offset, std::uint64_t at) const {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>({kScoreWindow, new_.size() - at, old_.size() - offset}));
        return n - Mismatches(old_.data() + offset, new_.data() + at, n);
    }

    void Prune() {
        std::sort(next_.begin(), next_.end(), [](const State& a, const State& b) {
            return a.cost != b.cost ? a.cost < b.cost : a.cursor < b.cursor;
        });
        const std::uint64_t limit = next_.front().cost + kPruneMargin;
        std::size_t keep = 1;
        while (keep < next_.size() && keep < kMaxStates && next_[keep].cost <= limit) ++keep;
        next_.resize(keep);
    }

    // Traces the cheapest path back through the history, hands its records
    // to the writer, and restarts the history from that path's last state.
    void Emit() {
        if (starts_.empty()) return;
        path_.resize(starts_.size());
        std::uint8_t idx = 0;  // live_ is sorted: the cheapest state comes first
        for (std::size_t j = starts_.size(); j-- > 0;) {
            path_[j] = starts_[j] + idx;
            idx = history_[path_[j]].prev;
        }
        for (std::uint32_t at : path_) {
            const State& s = history_[at];
            const std::size_t len = BlockLen(emitted_);
            out_.Add({s.kind, s.cursor - (s.kind == BlockKind::Literal ? 0 : len)});
            emitted_ += len;
        }
        history_.clear();
        starts_.clear();
        live_.resize(1);
        live_.front().prev = 0;
    }

    Bytes old_, new_;
    std::uint16_t blockSize_;
    MatchIndex index_;
    BodyWriter& out_;
    std::vector<State> live_, next_;
    // The states after each block since the last emit, block after block;
    // starts_[j] is where block j's states begin.
    std::vector<State> history_;
    std::vector<std::uint32_t> starts_;
    std::vector<std::uint32_t> path_;
    std::uint64_t emitted_ = 0;
    std::array<std::int64_t, kKnownShifts> shifts_{kNoShift, kNoShift};
    std::size_t oldestShift_ = 0;
    std::int64_t runShift_ = kNoShift;
    std::uint32_t run_ = 0;
};

}  // namespace

void ChooseBlocks(Bytes oldData, Bytes newData, std::uint16_t blockSize, BodyWriter& out,
                  const EncodeProgress& progress) {
    Planner(oldData, newData, blockSize, out).Run(progress);
}

}  // namespace krx
