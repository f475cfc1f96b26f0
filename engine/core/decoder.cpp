#include "decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "buffered_io.h"
#include "krx.h"
#include "old_input.h"
#include "state.h"

namespace krx {
namespace {

// Holds the busy mark for exactly as long as the decode runs.
class BitAreaLease {
  public:
    BitAreaLease(EngineState& engine, std::size_t size) : engine_(engine) {
        engine_.BitArea.emplace(size);
    }
    ~BitAreaLease() { engine_.BitArea.reset(); }
    BitAreaLease(const BitAreaLease&) = delete;
    BitAreaLease& operator=(const BitAreaLease&) = delete;
    std::vector<std::uint8_t>& Area() { return *engine_.BitArea; }

  private:
    EngineState& engine_;
};

// The bits from the cursor on, least significant first; at least
// kWindowBits of them are valid. Only for a cursor with 64 bits to go.
constexpr unsigned kWindowBits = 57;
std::uint64_t PeekBits(const BitCursor& bits) {
    std::uint64_t word;
    std::memcpy(&word, bits.data + (bits.pos >> 3), sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word >> (bits.pos & 7);
}

// How many of the next records, at most `limit`, are copies: pairs of zero
// bits, all inside the bit area. Scans 56 bits at a time where it can.
std::uint32_t CopiesAhead(const BitCursor& bits, std::uint64_t limit) {
    std::uint64_t pos = bits.pos;
    std::uint64_t pairs = 0;
    while (pairs < limit && pos + 2 <= bits.sizeBits) {
        if (pos + 64 <= bits.sizeBits) {
            std::uint64_t word;
            std::memcpy(&word, bits.data + (pos >> 3), sizeof word);
            if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
            word = (word >> (pos & 7)) & ((std::uint64_t{1} << 56) - 1);
            if (word == 0) {
                pairs += 28;
                pos += 56;
                continue;
            }
            pairs += static_cast<std::uint64_t>(std::countr_zero(word)) / 2;
            break;
        }
        if ((bits.data[pos >> 3] >> (pos & 7) & 1u) != 0) break;
        if ((bits.data[(pos + 1) >> 3] >> ((pos + 1) & 7) & 1u) != 0) break;
        ++pairs;
        pos += 2;
    }
    return static_cast<std::uint32_t>(std::min(pairs, limit));
}

// Moves len bytes from OLD's cursor to NEW through the writer's buffer.
template <typename OldReader>
void CopyRun(OldReader& old, BufferedWriter& out, std::uint32_t len) {
    constexpr std::uint32_t kChunk = 64 * 1024;
    while (len > 0) {
        const std::uint32_t n = std::min(len, kChunk);
        old.Read(out.Reserve(n), n);
        out.Commit(n);
        len -= n;
    }
}

// The block loop, written once for OLD in memory and OLD as a stream.
template <typename OldReader>
void DecodeRecords(const KrxHeader& h, BitCursor& cursor, OldReader& old, BufferedReader& literals,
                   BufferedWriter& out) {
    const EngineState& engine = Engine();
    // Counting down to the next call is the same as testing i modulo the
    // interval (taken unsigned), without a division per block.
    const auto interval = static_cast<std::uint32_t>(engine.ProgressInterval);
    // Local copies: every store into NEW's buffer may alias what a
    // reference points to, which would reload these for every block.
    const std::uint32_t blockSize = h.BlockSize, newSize = h.NewSize, blockCount = h.BlockCount;
    BitCursor bits = cursor;
    // Records that start before this bit are read from one 64-bit window.
    const std::uint64_t windowLimit = bits.sizeBits < 64 ? 0 : bits.sizeBits - 63;
    std::uint64_t nextCall = 0;
    std::uint32_t produced = 0;
    for (std::uint32_t i = 0; i < blockCount; ++i) {
        if (i == nextCall) {
            nextCall += interval;
            if (KrxProgressFn callback = engine.ProgressCallback) callback();
        }
        // A damaged file may promise more records than its bits hold; what
        // was decoded so far is left to the CRC check instead of spinning
        // through billions of empty records.
        if (bits.Exhausted()) break;

        const std::uint32_t len = std::min(blockSize, newSize - produced);
        unsigned kind;
        if (bits.pos < windowLimit) {
            // The same bits, in the same order, as GetBit would take them.
            const std::uint64_t window = PeekBits(bits);
            kind = static_cast<unsigned>((window & 1u) << 1 | (window >> 1 & 1u));
            if (static_cast<BlockKind>(kind) == BlockKind::Replace && len <= kWindowBits - 2) {
                std::uint8_t* block = out.Reserve(len);
                old.Read(block, len);
                // A zero bit marks a byte taken from the literal area.
                std::uint64_t replaced = ~(window >> 2) & ((std::uint64_t{1} << len) - 1);
                for (; replaced != 0; replaced &= replaced - 1) {
                    literals.ReadByte(block + std::countr_zero(replaced));
                }
                bits.pos += 2 + len;
                out.Commit(len);
                produced += len;
                continue;
            }
            if (static_cast<BlockKind>(kind) == BlockKind::Jump) {
                std::uint8_t* block = out.Reserve(len);
                old.Seek(static_cast<std::uint32_t>(window >> 2) &
                         ((1u << 8 * kJumpOffsetSize) - 1));
                old.Read(block, len);
                bits.pos += 2 + 8 * kJumpOffsetSize;
                out.Commit(len);
                produced += len;
                continue;
            }
            bits.pos += 2;  // the rest go on as below, past their kind
        } else {
            kind = GetBit(bits) << 1 | GetBit(bits);
        }
        if (static_cast<BlockKind>(kind) == BlockKind::Copy) {
            // Copies come in long runs; the records that follow this one
            // are taken together, up to the next progress call.
            const std::uint64_t untilCall = nextCall - i - 1;
            const std::uint32_t more =
                CopiesAhead(bits, std::min<std::uint64_t>(untilCall, blockCount - i - 1));
            const std::uint64_t want = (std::uint64_t{more} + 1) * blockSize;
            const auto run =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(want, newSize - produced));
            CopyRun(old, out, run);
            bits.pos += 2 * std::uint64_t{more};
            i += more;
            produced += run;
            continue;
        }

        std::uint8_t* block = out.Reserve(len);
        switch (static_cast<BlockKind>(kind)) {
            case BlockKind::Replace:
                old.Read(block, len);
                for (std::size_t j = 0; j < len; ++j) {
                    if (GetBit(bits) == 0) literals.ReadByte(block + j);
                }
                break;
            case BlockKind::Jump:
                old.Seek(GetJumpOffset(bits));
                old.Read(block, len);
                break;
            case BlockKind::Literal:
                literals.Read(block, len);
                break;
            case BlockKind::Copy:
                break;
        }
        out.Commit(len);
        produced += len;
    }
    cursor = bits;
}

}  // namespace

std::int16_t DecodeBlocks(const KrxHeader& h, std::uint8_t key, const OldInput& old,
                          std::FILE* newStream, std::FILE* patchStream,
                          std::optional<std::uint32_t>& newCrc) {
    std::optional<BitAreaLease> lease;
    try {
        lease.emplace(Engine(), h.BitAreaSize);
    } catch (const std::bad_alloc&) {
        return KRX_NO_MEMORY;
    }
    std::vector<std::uint8_t>& area = lease->Area();
    // A short read leaves the rest of the area zero; the CRC check of NEW
    // catches the damage.
    std::fread(area.data(), 1, area.size(), patchStream);
    Scramble(area, key);
    BitCursor bits{area.data(), std::uint64_t{area.size()} * 8};

    std::fseek(patchStream, static_cast<long>(h.LiteralOffset), SEEK_SET);
    BufferedReader literals(patchStream);
    BufferedWriter out(newStream);
    if (old.InMemory()) {
        MemoryReader reader(old.Image());
        DecodeRecords(h, bits, reader, literals, out);
    } else {
        std::fseek(old.Stream(), 0, SEEK_SET);
        BufferedReader reader(old.Stream());
        DecodeRecords(h, bits, reader, literals, out);
    }
    out.Flush();
    if (!out.Failed()) newCrc = out.Crc();
    return KRX_OK;
}

}  // namespace krx
