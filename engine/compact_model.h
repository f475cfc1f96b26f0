// The records of a patch (kinds, replace masks, jump offsets and replaced
// bytes' differences, the streams of compact_streams.h but the literals)
// coded with the range coder under contexts that follow the records' shape:
// a record's kind under the kinds before it, a mask bit under its place in
// an 8-byte word, the bits before it and the bit at its place in the last
// mask and the OLD byte under it, a difference under its place in the word,
// the difference last seen under the same region of OLD (the addresses into
// a region moved by one amount) and last seen at its place, and the carry
// out of the byte before, an offset by its length in bits and its top bits.
// Whether a record changes anything and the mask bits mix a second
// prediction from a hashed context of OLD's bytes (compact_mixer.h). Both
// directions are given the patch's OLD, which the contexts read at the OLD
// cursor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compact_streams.h"
#include "format.h"

namespace krx {

// The coded kinds, masks and offsets of s, whose kinds stream holds
// h.BlockCount records, made from old; and its coded differences.
std::vector<std::uint8_t> EncodeRecords(const KrxHeader& h, const PatchStreams& s,
                                        std::span<const std::uint8_t> old);
std::vector<std::uint8_t> EncodeDiffs(const KrxHeader& h, const PatchStreams& s,
                                      std::span<const std::uint8_t> old);

// Fills the kinds, masks and offsets of s from coded. False when coded runs
// out before the header's records are all read, or holds a number no
// encoder writes. Work and memory stay in proportion to coded's size and
// the header's BlockCount.
bool DecodeRecords(const KrxHeader& h, std::span<const std::uint8_t> coded,
                   std::span<const std::uint8_t> old, PatchStreams& s);

// How many bytes the replace records of s replace: the differences they
// take. Empty when the masks run short.
std::optional<std::uint64_t> ReplacedCount(const KrxHeader& h, const PatchStreams& s);

// Fills the differences of s from coded, given its kinds and masks.
bool DecodeDiffs(const KrxHeader& h, std::span<const std::uint8_t> coded,
                 std::span<const std::uint8_t> old, PatchStreams& s);

}  // namespace krx
