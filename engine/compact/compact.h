// The compact form of a KRX file: the same patch in far fewer bytes, given
// the OLD file it was made from. Expanding it against that OLD gives the KRX
// file back byte for byte.
//
// A compact patch is a container, then the form's content. The container
// (its fields in order: ContainerFields in compact.cpp, the one list that
// reads and writes it; docs/format.md gives it byte for byte) carries the
// KRX header and texts folded down to what the encoder's defaults and the
// header's own counts do not give, so that a reader still makes them whole
// without OLD: it sees OldCrc and NewCrc, and the two alone make a KRX file
// without a body (CompactHead). Then the form, and the size and CRC-32 of
// the KRX file, which prove an expansion. The forms:
//
//   2  everything after the texts in one frame made against OLD: the patches
//      the streams cannot stand for (a protected patch's scrambled bit area);
//   3  the streams of compact_streams.h: the literals in a frame made against
//      OLD (or as they are), the differences range-coded or in a frame, the
//      records' kinds, masks and offsets range-coded (compact_model.h).
//
// Frames are zstd frames without the magic number (zstd_frame.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace krx {

inline constexpr std::array<std::uint8_t, 4> kCompactMagic = {'K', 'R', 'X', 'Z'};
inline constexpr std::uint16_t kCompactVersion = 14;

// The values 0 and 1 were the first version's (the streams in zstd frames);
// this version knows 2 and 3 alone (one bit of the container).
enum class CompactForm : std::uint8_t { Whole = 2, Modelled = 3 };

// True when data starts with the compact form's magic.
bool IsCompact(std::span<const std::uint8_t> data);

// The compact form of krxFile, a KRX 1.50 file made from old. KRX_OK;
// KRX_INVALID_KRX when krxFile lacks the KRX magic or ends inside its header
// or texts; KRX_BAD_VERSION for another KRX version; KRX_INCORRECT_OLD when
// old is not the OLD the patch names (nobody could expand the result).
// Throws std::bad_alloc.
std::int16_t CompactPatch(std::span<const std::uint8_t> old, std::span<const std::uint8_t> krxFile,
                          std::vector<std::uint8_t>& compact);

// What opens a compact patch of this version, before the form's content:
// its container, for the KRX header and texts head (as long as its lengths
// say), the form, and the size and CRC-32 of the whole KRX file.
std::vector<std::uint8_t> CompactOpening(std::span<const std::uint8_t> head, CompactForm form,
                                         std::uint64_t krxSize, std::uint32_t krxCrc);

// Where an expansion puts the KRX file. Size() comes first, once, with the
// size of the whole file; then Put() gives every byte of it once, at its
// offset and within that size: the header and texts, then the body's areas,
// each in order (the bit area and the literal area are made side by side).
// A sink that cannot take the bytes remembers it and takes the rest without
// writing them.
class KrxFileSink {
  public:
    virtual void Size(std::uint64_t size) = 0;
    virtual void Put(std::uint64_t at, std::span<const std::uint8_t> bytes) = 0;

  protected:
    ~KrxFileSink() = default;
};

// The KRX file that compact stands for, expanded against old, into out as
// it is made: the memory it takes is the decoders' (the model's tables, a
// frame's window, which is never more than the frame's content), not the
// file's. KRX_OK; KRX_INVALID_KRX for input that is not of the compact form
// or is damaged; KRX_BAD_VERSION for another version of it;
// KRX_INCORRECT_OLD when old is not the patch's OLD. Only KRX_OK proves the
// file (its size and CRC-32): out may have taken part of a damaged one, and
// is given nothing before old has been found to be the patch's OLD. Never
// reads outside its inputs. Throws std::bad_alloc.
std::int16_t ExpandPatch(std::span<const std::uint8_t> old, std::span<const std::uint8_t> compact,
                         KrxFileSink& out);

// As above, the whole file into krxFile, which is left as it was unless
// KRX_OK.
std::int16_t ExpandPatch(std::span<const std::uint8_t> old, std::span<const std::uint8_t> compact,
                         std::vector<std::uint8_t>& krxFile);

// The version of a compact patch; empty when the input lacks the magic or
// ends inside the version.
std::optional<std::uint16_t> CompactVersion(std::span<const std::uint8_t> compact);

// The KRX header and texts that a compact patch of this version stands for,
// made without OLD: a KRX file without its body. Empty when the input is not
// one, ends inside them or cannot stand for any.
std::optional<std::vector<std::uint8_t>> CompactHead(std::span<const std::uint8_t> compact);

// What a compact patch says about itself, for display.
struct CompactSummary {
    CompactForm form;
    std::uint64_t krxSize;
};
std::optional<CompactSummary> SummarizeCompact(std::span<const std::uint8_t> compact);

}  // namespace krx
