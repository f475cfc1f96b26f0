#include "decoder.h"

#include <algorithm>
#include <new>

#include "file.h"
#include "krx.h"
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

std::uint32_t ReadJumpOffset(BitCursor& bits) {
    std::uint8_t raw[3];
    KRX_GetBitBytes(bits, raw, 3);
    return std::uint32_t{raw[0]} | std::uint32_t{raw[1]} << 8 | std::uint32_t{raw[2]} << 16;
}

}  // namespace

std::int16_t KRX_DecodeBlocks(std::FILE* oldStream, std::FILE* newStream, std::FILE* patchStream) {
    EngineState& engine = Engine();
    const KrxHeader& h = engine.HeaderCopy;
    const auto key = static_cast<std::uint8_t>(KRX_StringHash(engine.EnginePassword) & 0xFFu);

    std::optional<BitAreaLease> lease;
    try {
        lease.emplace(engine, h.BitAreaSize);
    } catch (const std::bad_alloc&) {
        engine.LastStatus = KRX_NO_MEMORY;
        return KRX_NO_MEMORY;
    }
    std::vector<std::uint8_t>& area = lease->Area();
    // A short read leaves the rest of the area zero; the CRC check of NEW
    // catches the damage.
    std::fread(area.data(), 1, area.size(), patchStream);
    if (key != 0) {
        for (std::uint8_t& byte : area) byte ^= key;
    }
    BitCursor bits{area.data(), std::uint64_t{area.size()} * 8};

    std::fseek(patchStream, static_cast<long>(h.LiteralOffset), SEEK_SET);
    BufferedReader literals(patchStream);
    std::fseek(oldStream, 0, SEEK_SET);
    BufferedReader old(oldStream);
    BufferedWriter out(newStream);

    // Counting down to the next call is the same as testing i modulo the
    // interval (taken unsigned), without a division per block.
    const auto interval = static_cast<std::uint32_t>(engine.ProgressInterval);
    std::uint64_t nextCall = 0;
    std::uint32_t produced = 0;
    for (std::uint32_t i = 0; i < h.BlockCount; ++i) {
        if (i == nextCall) {
            nextCall += interval;
            if (KrxProgressFn callback = engine.ProgressCallback) callback();
        }
        // A damaged file may promise more records than its bits hold; what
        // was decoded so far is left to the CRC check instead of spinning
        // through billions of empty records.
        if (bits.Exhausted()) break;

        const std::size_t len = std::min<std::uint32_t>(h.BlockSize, h.NewSize - produced);
        std::uint8_t* block = out.Reserve(len);
        const unsigned kind = KRX_GetBit(bits) << 1 | KRX_GetBit(bits);
        switch (static_cast<BlockKind>(kind)) {
            case BlockKind::Copy:
                old.Read(block, len);
                break;
            case BlockKind::Replace:
                old.Read(block, len);
                for (std::size_t j = 0; j < len; ++j) {
                    if (KRX_GetBit(bits) == 0) literals.Read(block + j, 1);
                }
                break;
            case BlockKind::Jump:
                old.Seek(ReadJumpOffset(bits));
                old.Read(block, len);
                break;
            case BlockKind::Literal:
                literals.Read(block, len);
                break;
        }
        out.Commit(len);
        produced += static_cast<std::uint32_t>(len);
    }
    out.Flush();
    return KRX_OK;
}

}  // namespace krx
