// Two predictions of one bit mixed into one: a small context that learns the
// patch's general shape, and a large hashed one keyed by the bytes of OLD
// under the cursor, which learns what happens to one piece of OLD wherever it
// occurs (an address, an instruction) but knows nothing the first time it
// sees it. A logistic mixer weighs the two by how well each did, with its
// weights chosen by how often the hashed context has been seen.
//
// Everything is integer arithmetic with fixed tables, so that a patch made by
// one program is read by another (the kit) bit for bit.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace krx {

// Probabilities of a 1 in 12 bits (1 to 4095); the logistic domain in
// 1/256ths, -2047 to 2047. The curve is interpolated from 33 points.
inline int SquashCurve(int d) {
    static constexpr std::array<int, 33> kCurve = {
        1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
        310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
        3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};
    const int w = d & 127;
    const int i = (d + 2048) >> 7;
    return std::clamp((kCurve[i] * (128 - w) + kCurve[i + 1] * w + 64) >> 7, 1, 4095);
}

// The curve and its inverse as tables built when the program starts (in
// zero-filled memory, not in the file; and read without the check a table
// built at first use would cost on every call: they run twice for every bit
// of a patch).
inline const std::array<std::int16_t, 4095> kSquashTable = [] {
    std::array<std::int16_t, 4095> t{};
    for (int d = -2047; d <= 2047; ++d) t[d + 2047] = static_cast<std::int16_t>(SquashCurve(d));
    return t;
}();

inline int Squash(int d) {
    if (d > 2047) return 4095;
    if (d < -2047) return 1;
    return kSquashTable[d + 2047];
}

inline const std::array<std::int16_t, 4096> kStretchTable = [] {
    std::array<std::int16_t, 4096> t{};
    int pi = 0;
    for (int d = -2047; d <= 2047; ++d) {
        const int v = SquashCurve(d);
        for (int j = pi; j <= v; ++j) t[j] = static_cast<std::int16_t>(d);
        pi = v + 1;
    }
    for (int j = pi; j < 4096; ++j) t[j] = 2047;
    return t;
}();

inline int Stretch(int p) {
    return kStretchTable[std::clamp(p, 0, 4095)];
}

// Both predictions start from a 1 being rare: most records change nothing.
inline constexpr std::uint16_t kRareStart = 2048;

// A probability of a 1 in 16 bits that moves a 16th of the way.
struct Counter {
    std::uint16_t p = kRareStart;
    int P12() const { return std::clamp(p >> 4, 1, 4095); }
    void Update(unsigned bit) {
        if (bit != 0) {
            p = static_cast<std::uint16_t>(p + ((65535 - p) >> 4));
        } else {
            p = static_cast<std::uint16_t>(p - (p >> 4));
        }
    }
};

// A large table whose first state is all zero bytes, taken from calloc: the C
// library hands a large block over as fresh pages, which cost nothing until
// touched, so that expanding a small patch pays for the few slots it uses
// rather than for filling megabytes of tables (the kit expands a patch per
// file).
template <typename T>
class ZeroedTable {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    explicit ZeroedTable(std::size_t size) : data_(static_cast<T*>(std::calloc(size, sizeof(T)))) {
        if (!data_) throw std::bad_alloc();
    }
    T& operator[](std::size_t i) { return data_.get()[i]; }
    const T& operator[](std::size_t i) const { return data_.get()[i]; }

  private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> data_;
};

// A table of probabilities under hashed contexts, each with how often it was
// seen: a young context moves by 1/(n + 1.5), quickly to what it saw, an old
// one by a 16th.
class HashedCounters {
  public:
    explicit HashedCounters(unsigned bits) : shift_(32 - bits), slots_(std::size_t{1} << bits) {}
    // Another context that lands in a taken slot (its check byte differs)
    // takes it over as new, rather than inherit what the other learnt.
    void Select(std::uint32_t hash) {
        const std::uint32_t h = hash * 0x9E3779B1u;
        at_ = &slots_[h >> shift_];
        const auto check = static_cast<std::uint8_t>(h >> 8);
        if (at_->check != check) *at_ = Slot{.check = check};
    }
    // Brings the slot of a context likely needed soon into the cache.
    void Prefetch(std::uint32_t hash) const {
        __builtin_prefetch(&slots_[(hash * 0x9E3779B1u) >> shift_]);
    }
    int P12() const { return std::clamp(at_->P() >> 4, 1, 4095); }
    unsigned Seen() const { return at_->n; }
    void Update(unsigned bit) {
        static constexpr unsigned kYoung = 30;
        const int target = bit != 0 ? 65535 : 0;
        const int p = at_->P();
        const unsigned n = at_->n;
        const int step =
            n < kYoung ? (target - p) * 2 / static_cast<int>(2 * n + 3) : (target - p) / 16;
        at_->SetP(p + step);
        if (n < 255) ++at_->n;
    }

  private:
    // Probability and count side by side: one cache line per lookup. The
    // probability is kept less one half (mod 2^16), so that a new slot is
    // all zeros.
    struct Slot {
        std::uint16_t pLessHalf = 0;
        std::uint8_t n = 0;
        std::uint8_t check = 0;
        int P() const { return pLessHalf ^ 0x8000; }
        void SetP(int p) { pLessHalf = static_cast<std::uint16_t>(p ^ 0x8000); }
    };
    unsigned shift_;
    ZeroedTable<Slot> slots_;
    Slot* at_ = nullptr;
};

// Mixes the stretched predictions of a small context and hashed ones and a bias
// with weights (1.0 = 65,536) picked by a selector, and learns from the bit.
template <unsigned kInputs, unsigned kSets>
class Mixer {
  public:
    Mixer() {
        for (auto& w : weights_) {
            w.fill(kStart);
            w[kInputs] = 0;
        }
    }
    // The mixed probability of a 1, 12 bits.
    int Predict(const std::array<int, kInputs>& p, unsigned set) {
        for (unsigned i = 0; i < kInputs; ++i) x_[i] = Stretch(p[i]);
        x_[kInputs] = 256;
        set_ = set;
        const auto& w = weights_[set];
        std::int64_t dot = 0;
        for (unsigned i = 0; i <= kInputs; ++i) dot += std::int64_t{x_[i]} * w[i];
        p_ = Squash(static_cast<int>(std::clamp<std::int64_t>(dot >> 16, -2047, 2047)));
        return p_;
    }
    void Update(unsigned bit) {
        const int err = (bit != 0 ? 4096 : 0) - p_;
        auto& w = weights_[set_];
        for (unsigned i = 0; i <= kInputs; ++i) {
            w[i] = std::clamp(w[i] + ((x_[i] * err) >> 10), -kMost, kMost);
        }
    }

  private:
    static constexpr std::int32_t kStart = 65536 / kInputs;
    static constexpr std::int32_t kMost = 16 << 16;
    std::array<std::array<std::int32_t, kInputs + 1>, kSets> weights_;
    std::array<int, kInputs + 1> x_{};
    unsigned set_ = 0;
    int p_ = 2048;
};

}  // namespace krx
