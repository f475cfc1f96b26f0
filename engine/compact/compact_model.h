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

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "compact_streams.h"
#include "records.h"

namespace krx {

// The coded kinds, masks and offsets of s, whose kinds stream holds
// h.BlockCount records, made from old; and its coded differences.
// sources and diffs are compact_sources.h's.
std::vector<std::uint8_t> EncodeRecords(const KrxHeader& h, const PatchStreams& s,
                                        std::span<const std::uint64_t> sources,
                                        std::span<const std::uint8_t> old);
std::vector<std::uint8_t> EncodeDiffs(const KrxHeader& h, const PatchStreams& s,
                                      std::span<const std::uint64_t> sources,
                                      std::span<const std::uint8_t> diffs,
                                      std::span<const std::uint8_t> old);

// A record as the coded records give it back: its bits (a jump's offset
// aside), where it lies in NEW, and where in OLD its bytes lie (a jump's
// target; taken modulo 2^64, so a damaged offset wraps), which the
// differences are measured from.
struct DecodedRecord {
    Record record;
    std::uint32_t start;
    std::uint32_t len;
    std::uint64_t cursor;
    std::uint64_t source;  // a replace's or literal's, or kNoSource
};

// Decodes the header's records from coded one at a time, so that a reader
// need not hold them: its memory is the model's tables, whatever the count.
// h, coded and old must outlive it.
class RecordDecoder {
  public:
    RecordDecoder(const KrxHeader& h, std::span<const std::uint8_t> coded,
                  std::span<const std::uint8_t> old);
    ~RecordDecoder();
    RecordDecoder(const RecordDecoder&) = delete;
    RecordDecoder& operator=(const RecordDecoder&) = delete;

    // The next record; false once all h.BlockCount are read, or when coded
    // runs out before them or holds a number no encoder writes (Damaged()).
    // Every record costs coded bytes, so a damaged input cannot go on and on.
    bool Next(DecodedRecord& record);
    bool Damaged() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Decodes the differences, in the order of the replaced bytes they belong
// to. coded and old must outlive it.
class DiffDecoder {
  public:
    DiffDecoder(const KrxHeader& h, std::span<const std::uint8_t> coded,
                std::span<const std::uint8_t> old);
    ~DiffDecoder();
    DiffDecoder(const DiffDecoder&) = delete;
    DiffDecoder& operator=(const DiffDecoder&) = delete;

    // The difference of the replaced byte at newPos of NEW, whose OLD byte
    // lies at oldPos. Past the end of coded it reads as damaged.
    std::uint8_t Next(std::uint64_t newPos, std::uint64_t oldPos);
    bool Damaged() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace krx
