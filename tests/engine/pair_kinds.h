// The kinds of OLD and NEW pairs the encoder meets, made from seeds: random,
// text-like and code-like data, and the edits between revisions (insertions,
// deletions, moves, scattered changes, shifted addresses). Shared by the
// encoder's tests and the compact form's, so both cover the same ground.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "krx_fixture.h"

namespace pairs {

using fixture::Bytes;

Bytes Random(std::size_t n, std::uint32_t seed);
// Text-like data: words from a small vocabulary, so that short matches
// occur all over the file and the match index has real choices to make.
Bytes Words(std::size_t n, std::uint32_t seed);
// Code-like data: random bytes with a 32-bit little-endian address every 16
// bytes. The new version moves every address by `shift`, as a relinked
// executable does.
Bytes WithAddresses(std::size_t n, std::uint32_t seed, std::uint32_t shift);
Bytes Insert(Bytes data, std::size_t at, const Bytes& piece);
Bytes Erase(Bytes data, std::size_t at, std::size_t n);
Bytes Scatter(Bytes data, std::size_t every, std::uint32_t seed);
// Moves the range [from, from + n) to `to` (an offset in the data without it).
Bytes Move(const Bytes& data, std::size_t from, std::size_t n, std::size_t to);

struct Pair {
    const char* name;
    Bytes old, neu;
};

std::vector<Pair> Pairs();

}  // namespace pairs
