// The encoder's proof: the patch image is applied in memory, with the
// engine's own bit reader, and must give NEW back byte for byte. It is
// stricter than an apply: every record must lie inside the bit area, every
// OLD read inside OLD and every literal inside the image, and the layout
// must be exactly the one the writer promises (literals right after the
// bits and up to the end, no spare bits, one final empty kind-0 record).
#include <algorithm>
#include <cstring>

#include "crc.h"
#include "encoder.h"
#include "krx.h"
#include "records.h"

namespace krx {
namespace {

class ImageCheck {
  public:
    ImageCheck(const KrxHeader& h, Bytes image, Bytes oldData, Bytes expected,
               std::vector<std::uint8_t>& bitArea)
        : h_(h),
          image_(image),
          old_(oldData),
          expected_(expected),
          bits_{bitArea.data(), std::uint64_t{bitArea.size()} * 8},
          literal_(h.LiteralOffset) {}

    bool Run() {
        std::uint8_t block[kMaxBlockSize];
        std::uint32_t lastLen = 1;
        Record r{};
        RecordWalk walk(h_);
        for (; walk.More(); walk.Next(r.kind, r.jumpTo)) {
            const std::uint32_t len = walk.Len();
            if (!ReadRecord(bits_, len, r)) return false;
            if (r.kind == BlockKind::Literal) {
                if (!TakeLiterals(block, len)) return false;
            } else {
                const std::uint64_t from = r.kind == BlockKind::Jump ? r.jumpTo : walk.Cursor();
                if (from + len > old_.size()) return false;
                std::copy_n(old_.data() + from, len, block);
            }
            if (r.kind == BlockKind::Replace) {
                bool taken = true;
                ForEachReplaced(
                    r, len, [&](std::uint32_t j) { taken = taken && TakeLiterals(block + j, 1); });
                if (!taken) return false;
            }
            if (!std::equal(block, block + len, expected_.data() + walk.Start())) return false;
            lastLen = len;
        }
        const bool endsWithEmptyCopy = lastLen == 0 && r.kind == BlockKind::Copy;
        const bool bitsExact = (bits_.pos + 7) / 8 == h_.BitAreaSize && SpareBitsZero();
        return walk.Start() == h_.NewSize && endsWithEmptyCopy && bitsExact &&
               literal_ == image_.size();
    }

  private:
    bool TakeLiterals(std::uint8_t* dst, std::size_t n) {
        if (literal_ + n > image_.size()) return false;
        std::memcpy(dst, image_.data() + literal_, n);
        literal_ += n;
        return true;
    }

    bool SpareBitsZero() const {
        if (bits_.pos % 8 == 0) return true;
        return (bits_.data[bits_.pos / 8] >> (bits_.pos % 8)) == 0;
    }

    const KrxHeader& h_;
    Bytes image_, old_, expected_;
    BitCursor bits_;
    std::uint64_t literal_;
};

}  // namespace

bool VerifyPatchImage(Bytes image, Bytes oldData, Bytes expectedNew, std::string_view password) {
    if (image.size() < kHeaderSize) return false;
    const KrxHeader h = DecodeHeader(image.first<kHeaderSize>());
    const std::string key(h.PasswordCrc == 0 ? "" : password);
    const std::uint64_t bitStart = kHeaderSize + h.TextsSize();
    const bool headerSound =
        HasExactMagic(h) && HasExactVersion(h) && h.BlockSize >= 1 &&
        h.BlockSize <= kMaxBlockSize && KRX_StringCrc(key.c_str()) == h.PasswordCrc &&
        h.OldCrc == Crc32(0, oldData) && h.NewCrc == Crc32(0, expectedNew) &&
        h.NewSize == expectedNew.size() && h.LiteralOffset == bitStart + h.BitAreaSize &&
        h.LiteralOffset <= image.size();
    if (!headerSound) return false;

    std::vector<std::uint8_t> bitArea(image.begin() + bitStart, image.begin() + h.LiteralOffset);
    Scramble(bitArea, ScrambleKey(key.c_str()));
    return ImageCheck(h, image, oldData, expectedNew, bitArea).Run();
}

}  // namespace krx
