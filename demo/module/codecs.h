// Vantrel's record codecs. Every module carries a family of byte-stream
// transforms; each one is a byte substitution followed by a keyed rolling
// state, and the key also shuffles the substitution box. The boxes are worked
// out by the compiler, so a module ships them as tables and never builds them
// at load time.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace vantrel {

using ByteBox = std::array<std::uint8_t, 256>;

constexpr std::uint32_t Avalanche(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// A permutation of the 256 byte values: a Fisher-Yates shuffle driven by the
// key, so that two codecs never share a box.
constexpr ByteBox MakeBox(std::uint32_t key) {
    ByteBox box{};
    for (std::size_t i = 0; i < box.size(); ++i) box[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = box.size() - 1; i > 0; --i) {
        key = Avalanche(key + static_cast<std::uint32_t>(i));
        std::swap(box[i], box[key % (i + 1)]);
    }
    return box;
}

constexpr ByteBox Invert(const ByteBox& box) {
    ByteBox inverse{};
    for (std::size_t i = 0; i < box.size(); ++i) inverse[box[i]] = static_cast<std::uint8_t>(i);
    return inverse;
}

template <std::uint32_t Key>
struct Codec {
    static constexpr ByteBox kBox = MakeBox(Key);
    static constexpr ByteBox kInverse = Invert(kBox);
    static constexpr int kTurn = 1 + static_cast<int>(Key % 7);

    // The state advances on the encoded byte, which both directions see, so
    // decoding needs no look-ahead.
    static constexpr std::uint32_t Advance(std::uint32_t state, std::uint8_t coded) {
        return std::rotl(state, kTurn) + coded + (Key >> 8);
    }

    static void Encode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        std::uint32_t state = Key;
        for (std::size_t i = 0; i < in.size(); ++i) {
            out[i] = kBox[static_cast<std::uint8_t>(in[i] ^ state)];
            state = Advance(state, out[i]);
        }
    }

    static void Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        std::uint32_t state = Key;
        for (std::size_t i = 0; i < in.size(); ++i) {
            out[i] = static_cast<std::uint8_t>(kInverse[in[i]] ^ state);
            state = Advance(state, in[i]);
        }
    }
};

using Transform = void (*)(std::span<const std::uint8_t>, std::span<std::uint8_t>);

struct CodecEntry {
    Transform encode;
    Transform decode;
};

constexpr std::uint32_t CodecKey(std::uint32_t seed, std::size_t index) {
    return Avalanche(seed * 0x9e3779b9U + static_cast<std::uint32_t>(index));
}

// The codec table of one module: Count codecs whose keys follow from Seed.
template <std::uint32_t Seed, std::size_t... I>
constexpr auto MakeCodecTable(std::index_sequence<I...>) {
    return std::array<CodecEntry, sizeof...(I)>{
        CodecEntry{&Codec<CodecKey(Seed, I)>::Encode, &Codec<CodecKey(Seed, I)>::Decode}...};
}

}  // namespace vantrel
