// Reads a fuzz input front to back: a target takes its fixed fields first
// and the rest as data. Past the end of the input every field reads as zero
// and every span as empty, so any input, however short, is a valid case.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzz {

class InputReader {
  public:
    explicit InputReader(std::span<const std::uint8_t> input) : rest_(input) {}

    std::uint8_t Byte() {
        if (rest_.empty()) return 0;
        const std::uint8_t value = rest_.front();
        rest_ = rest_.subspan(1);
        return value;
    }

    // Two bytes, least significant first.
    std::uint16_t Length16() {
        const std::uint8_t low = Byte();
        return static_cast<std::uint16_t>(low | Byte() << 8);
    }

    // The next n bytes, or fewer where the input ends.
    std::span<const std::uint8_t> Take(std::size_t n) {
        const std::span<const std::uint8_t> taken = rest_.first(std::min(n, rest_.size()));
        rest_ = rest_.subspan(taken.size());
        return taken;
    }

    std::span<const std::uint8_t> Rest() { return Take(rest_.size()); }

  private:
    std::span<const std::uint8_t> rest_;
};

}  // namespace fuzz
