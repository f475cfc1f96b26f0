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
        // A record that runs past the area reads the missing bits as 0.
        Record r;
        (void)ReadRecord(bits, len, r);
        if (r.kind == BlockKind::Copy) {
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
        switch (r.kind) {
            case BlockKind::Replace:
                old.Read(block, len);
                ForEachReplaced(r, len, [&](std::uint32_t j) { literals.ReadByte(block + j); });
                break;
            case BlockKind::Jump:
                old.Seek(r.jumpTo);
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
