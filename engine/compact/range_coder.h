// A binary adaptive range coder for the compact form's records: each bit is
// coded with a probability that its context learns as it goes, so a bit that
// is nearly always the same costs a small fraction of a bit. Probabilities are
// 15-bit estimates of a 0, moved a 16th of the way towards every bit seen
// (quicker than a 32nd, and better on patches, where the odds shift from one
// stretch of a program to the next); a certain bit costs a 1,500th of a bit.
//
// The coder keeps a 32-bit range and a 64-bit low end, and writes a byte
// whenever the range falls below 2^24; a carry out of the low end is passed
// into the bytes still held back (the run of 0xFF bytes and the byte before
// it). The first byte such a coder writes is always 0 and is left out, and
// the last bytes are chosen to end in zeros, which are left out too: the
// decoder reads zeros past the end of its input.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace krx {

using Prob = std::uint16_t;

inline constexpr unsigned kProbBits = 15;
inline constexpr Prob kProbHalf = 1u << (kProbBits - 1);

// What the encoder and the decoder must agree on: how far a probability moves
// (a 2^-kRangeAdapt of the way), and the range below which a byte is shifted.
inline constexpr unsigned kRangeAdapt = 4;
inline constexpr std::uint32_t kRangeTop = 1u << 24;

// Moves p, the probability of a 0, towards the bit just coded.
inline void Learn(Prob& p, unsigned bit) {
    if (bit == 0) {
        p = static_cast<Prob>(p + (((1u << kProbBits) - p) >> kRangeAdapt));
    } else {
        p = static_cast<Prob>(p - (p >> kRangeAdapt));
    }
}

class RangeEncoder {
  public:
    void Bit(Prob& p, unsigned bit) {
        Fixed(p, bit);
        Learn(p, bit);
    }
    // A bit whose probability of a 0 (15 bits) comes from elsewhere.
    void Fixed(std::uint32_t p0, unsigned bit) {
        const std::uint32_t bound = (range_ >> kProbBits) * p0;
        if (bit == 0) {
            range_ = bound;
        } else {
            low_ += bound;
            range_ -= bound;
        }
        Normalize();
    }
    // A bit of even odds, without a probability to learn.
    void Direct(unsigned bit) {
        range_ >>= 1;
        if (bit != 0) low_ += range_;
        Normalize();
    }
    // The coded bytes; the encoder is spent.
    std::vector<std::uint8_t> Finish() {
        // The value in [low, low + range) with the most trailing zero bits.
        for (unsigned k = 32; k > 0; --k) {
            const std::uint64_t unit = std::uint64_t{1} << k;
            const std::uint64_t v = (low_ + unit - 1) & ~(unit - 1);
            if (v < low_ + range_) {
                low_ = v;
                break;
            }
        }
        for (int i = 0; i < 5; ++i) ShiftLow();
        // Only the flush's own zeros go: the decoder takes at most that many
        // bytes past the end for zeros.
        for (int i = 0; i < kMaxTrim && !out_.empty() && out_.back() == 0; ++i) out_.pop_back();
        return std::move(out_);
    }

  private:
    static constexpr int kMaxTrim = 5;

    void Normalize() {
        while (range_ < kRangeTop) {
            range_ <<= 8;
            ShiftLow();
        }
    }
    void ShiftLow() {
        if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            const auto carry = static_cast<std::uint8_t>(low_ >> 32);
            std::uint8_t held = cache_;
            for (; pending_ > 0; --pending_) {
                Emit(static_cast<std::uint8_t>(held + carry));
                held = 0xFF;
            }
            cache_ = static_cast<std::uint8_t>(low_ >> 24);
        }
        ++pending_;
        low_ = (low_ & 0x00FFFFFFu) << 8;
    }
    void Emit(std::uint8_t byte) {
        if (first_) {
            first_ = false;  // always 0: the decoder starts as if it had read it
            return;
        }
        out_.push_back(byte);
    }

    std::uint64_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFFu;
    std::uint8_t cache_ = 0;
    std::uint64_t pending_ = 1;
    bool first_ = true;
    std::vector<std::uint8_t> out_;
};

// Reads what RangeEncoder wrote. Past the end of its input it reads zeros, as
// the encoder's trimmed tail needs; more of them than the encoder could have
// trimmed marks the input as damaged (Overrun), which a caller checks as it
// goes, so that a damaged input cannot make it decode on and on: every bit
// narrows the range by at least 8 parts in 32,768 (a learnt probability
// stops 15 parts short of certain, a mixed one 8), so each byte of input pays
// for at most some twenty-three thousand bits.
class RangeDecoder {
  public:
    explicit RangeDecoder(std::span<const std::uint8_t> in) : in_(in) {
        for (int i = 0; i < 4; ++i) code_ = code_ << 8 | Next();
    }
    unsigned Bit(Prob& p) {
        const unsigned bit = Fixed(p);
        Learn(p, bit);
        return bit;
    }
    unsigned Fixed(std::uint32_t p0) {
        const std::uint32_t bound = (range_ >> kProbBits) * p0;
        unsigned bit = 0;
        if (code_ < bound) {
            range_ = bound;
        } else {
            code_ -= bound;
            range_ -= bound;
            bit = 1;
        }
        Normalize();
        return bit;
    }
    unsigned Direct() {
        range_ >>= 1;
        const unsigned bit = code_ >= range_ ? 1u : 0u;
        if (bit != 0) code_ -= range_;
        Normalize();
        return bit;
    }
    bool Overrun() const { return past_ > kMaxPast; }

  private:
    // The encoder trims at most five bytes of its flush, and a decoder that
    // decodes what was encoded reads exactly the bytes written.
    static constexpr unsigned kMaxPast = 5;

    void Normalize() {
        while (range_ < kRangeTop) {
            range_ <<= 8;
            code_ = code_ << 8 | Next();
        }
    }
    std::uint8_t Next() {
        if (pos_ < in_.size()) return in_[pos_++];
        ++past_;
        return 0;
    }

    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    unsigned past_ = 0;
    std::uint32_t range_ = 0xFFFFFFFFu;
    std::uint32_t code_ = 0;
};

}  // namespace krx
