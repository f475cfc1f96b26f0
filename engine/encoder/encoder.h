// The KRX encoder: writes the patch that rebuilds NEW from OLD.
//
// Making a patch runs in four steps, each in its own source file:
//
//   MatchIndex   (encoder_index.cpp)  finds where a piece of NEW occurs in OLD;
//   ChooseBlocks (encoder_plan.cpp)   picks, block by block, the cheapest record;
//   BodyWriter   (encoder_body.cpp)   turns the records into bits and literals;
//   EncodePatch  (encoder_image.cpp)  adds header and texts, and proves the
//                                     image by applying it (encoder_verify.cpp).
//
// MakePatchFile (encoder_file.cpp) wraps this for files on disk; KRX_MakePatch
// in krx.h is its C face. Status codes are the KRX_MAKE_ codes of krx.h.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "format.h"
#include "records.h"

namespace krx {

using Bytes = std::span<const std::uint8_t>;

// Called now and then while blocks are chosen: bytes of NEW done, NEW's size.
using EncodeProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct EncodeSettings {
    std::uint16_t blockSize = kDefaultBlockSize;
    std::string password;  // "" for an unprotected patch
    std::string label;
    std::string comment;
    std::string name;  // goes to both Name1 and Name2
    std::uint32_t accessTime = 0;
    std::uint32_t writeTime = 0;
    EncodeProgress progress;
};

// Checks the settings against what the format and the engine accept;
// KRX_MAKE_OK or the code of the first setting that does not fit.
std::int16_t CheckSettings(const EncodeSettings& settings);

// Builds the whole patch file in memory and applies it once to make sure it
// rebuilds NEW. Returns KRX_MAKE_OK and the image, or a KRX_MAKE_ code.
std::int16_t EncodePatch(Bytes oldData, Bytes newData, const EncodeSettings& settings,
                         std::vector<std::uint8_t>& image);

// Reads OLD and NEW, encodes, and writes PATCH through a temporary file that
// is renamed into place only once the patch is complete. Name, access and
// write time are taken from NEW unless settings.name is set.
std::int16_t MakePatchFile(const char* oldPath, const char* newPath, const char* patchPath,
                           EncodeSettings settings);

// Rebuilds NEW from OLD and a patch image held in memory, the way the
// engine's decoder reads it, and compares it with the expected NEW. True only
// when the header is well formed, every record stays inside the image and
// OLD, and the result equals expectedNew byte for byte.
bool VerifyPatchImage(Bytes image, Bytes oldData, Bytes expectedNew, std::string_view password);

// ---- the pieces -------------------------------------------------------

// Where blocks of NEW occur in the first 16 MiB of OLD (the part a kind-2
// record can reach): a hash of kAnchorLen bytes at every position, chained
// so that all positions with the same hash can be walked, newest first.
class MatchIndex {
  public:
    static constexpr std::size_t kAnchorLen = 8;

    explicit MatchIndex(Bytes oldData);
    // Calls visit(offset) for up to maxVisits OLD offsets whose kAnchorLen
    // bytes may equal those at `at` (the caller verifies).
    template <typename Visit>
    void ForEachCandidate(const std::uint8_t* at, std::size_t maxVisits, Visit visit) const;

  private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::uint32_t Slot(const std::uint8_t* at) const;

    unsigned hashBits_;
    std::vector<std::uint32_t> head_;  // newest offset per hash slot
    std::vector<std::uint32_t> prev_;  // older offset with the same slot
};

template <typename Visit>
void MatchIndex::ForEachCandidate(const std::uint8_t* at, std::size_t maxVisits,
                                  Visit visit) const {
    if (prev_.empty()) return;
    for (std::uint32_t pos = head_[Slot(at)]; pos != kNone && maxVisits > 0;
         pos = prev_[pos], --maxVisits) {
        visit(pos);
    }
}

// One decided block record. For Copy and Replace `oldPos` is the OLD cursor
// the block reads from; for Jump it is the stored offset; Literal ignores it.
struct BlockRecord {
    BlockKind kind;
    std::uint64_t oldPos;
};

// Turns block records into the bit area and the literal area.
class BodyWriter {
  public:
    BodyWriter(Bytes oldData, Bytes newData, std::uint16_t blockSize);
    BodyWriter(const BodyWriter&) = delete;  // its packer writes to its own bits
    BodyWriter& operator=(const BodyWriter&) = delete;
    // Appends the record of the next block of NEW.
    void Add(const BlockRecord& record);
    // Appends the empty kind-0 record that ends every patch; the bits are
    // complete after it.
    void Finish();

    std::uint64_t BlockCount() const { return blocks_; }
    const std::vector<std::uint8_t>& Bits() const { return bits_; }
    const std::vector<std::uint8_t>& Literals() const { return literals_; }

  private:
    Bytes old_, new_;
    std::uint16_t blockSize_;
    std::uint64_t produced_ = 0;  // bytes of NEW covered so far
    std::uint64_t blocks_ = 0;
    std::vector<std::uint8_t> bits_;
    BitPacker<AppendTo> packer_{AppendTo{bits_}};
    std::vector<std::uint8_t> literals_;
};

// Decides every block of NEW and hands the records, in order, to `out`.
void ChooseBlocks(Bytes oldData, Bytes newData, std::uint16_t blockSize, BodyWriter& out,
                  const EncodeProgress& progress);

}  // namespace krx
