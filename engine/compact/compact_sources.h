// Where in OLD the bytes that a patch's records do not copy come from: the
// encoder's side of the compact form's sources. A KRX jump reaches the first
// 16 MiB of OLD alone, so past them NEW's bytes travel as literals and as
// replaced bytes measured against a cursor that lost its place, even where
// OLD holds them a few bytes off; and text that a release rewrote jumps all
// over OLD. A replace or literal record may instead name a source, a place in
// OLD from which its bytes are measured (compact_model.h): found here by
// matching NEW against all of OLD, as a delta tool would, and kept where its
// bytes agree with NEW's better than the cursor's do.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "compact_streams.h"

namespace krx {

struct SourcedStreams {
    // Per replace or literal record, in order: where in OLD its first byte
    // is measured from, or kNoSource.
    std::vector<std::uint64_t> sources;
    // The differences as the model codes them: per replaced byte, and per
    // byte of a literal record with a source, the new byte less the OLD byte
    // it is measured against (at its source, else at the cursor), mod 256.
    std::vector<std::uint8_t> diffs;
    // The bytes of the literal records without a source.
    std::vector<std::uint8_t> literals;
};

// NEW, as the streams of a patch make it from old, and whether it is text
// (nearly all of it printable).
struct RebuiltNew {
    std::vector<std::uint8_t> bytes;
    bool text = false;
};
RebuiltNew RebuildNew(const KrxHeader& h, const PatchStreams& s, std::span<const std::uint8_t> old);

// The sources of the records of s, made from old, and the streams that go
// with them; neu is what RebuildNew gave for them. Without search, no record
// but text's replace records has one.
SourcedStreams FindSources(const KrxHeader& h, const PatchStreams& s,
                           std::span<const std::uint8_t> old, const RebuiltNew& neu, bool search);

}  // namespace krx
