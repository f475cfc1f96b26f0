// The match index over OLD. Only the first 16 MiB are indexed: a kind-2
// record cannot jump further, so a match beyond that could never be used as
// a jump target, and leaving it out keeps the index at most 64 MiB plus the
// slot table.
#include <algorithm>
#include <bit>
#include <cstring>

#include "encoder.h"

namespace krx {
namespace {

std::uint64_t Load64(const std::uint8_t* at) {
    std::uint64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

}  // namespace

MatchIndex::MatchIndex(Bytes oldData) {
    const std::uint64_t reachable = std::min<std::uint64_t>(oldData.size(), kMaxJumpOffset);
    if (oldData.size() < kAnchorLen) {
        hashBits_ = 0;
        return;
    }
    // Positions whose anchor lies wholly inside OLD, up to the jump limit.
    const std::uint64_t count = std::min<std::uint64_t>(oldData.size() - kAnchorLen + 1, reachable);
    // One slot for every two to four positions: chains stay short (a search
    // walks at most a few dozen links), and the slot table costs half the
    // chain links at most.
    hashBits_ = std::clamp(static_cast<unsigned>(std::bit_width(count)) - 2, 10u, 24u);
    head_.assign(std::size_t{1} << hashBits_, kNone);
    prev_.resize(count);
    for (std::uint32_t pos = 0; pos < count; ++pos) {
        std::uint32_t& slot = head_[Slot(oldData.data() + pos)];
        prev_[pos] = slot;
        slot = pos;
    }
}

std::uint32_t MatchIndex::Slot(const std::uint8_t* at) const {
    // Fibonacci hashing: the multiply spreads every input byte into the top bits.
    return static_cast<std::uint32_t>((Load64(at) * 0x9E3779B97F4A7C15ull) >> (64 - hashBits_));
}

}  // namespace krx
