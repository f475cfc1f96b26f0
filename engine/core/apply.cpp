// KRX_PatchFile: applies one patch. Every check that can refuse the apply
// runs before NEW is created, so a refused apply never touches NEW; after
// the decode NEW is stamped with the patch's times and proven by its CRC-32.
#include <cstdio>
#include <optional>

#include "decoder.h"
#include "file.h"
#include "header_stream.h"
#include "krx.h"
#include "old_input.h"
#include "state.h"

namespace krx {
namespace {

// Two spellings of one file (./a and a, a hard or symbolic link) would let
// the creation of NEW truncate OLD while it is still to be read.
bool SameTarget(const char* oldPath, const char* newPath) {
    return EqualNoCase(oldPath, newPath) || SameFile(oldPath, newPath);
}

// Everything the decoder will rely on must lie inside the file: the bit area
// is allocated from its size field, so a size the file cannot back is
// refused before any memory is taken.
bool BodyFits(const KrxHeader& h, std::int64_t fileSize) {
    if (fileSize < 0) return false;
    const auto size = static_cast<std::uint64_t>(fileSize);
    const std::uint64_t bitAreaEnd = kHeaderSize + h.TextsSize() + h.BitAreaSize;
    return h.BlockSize >= 1 && h.BlockSize <= kMaxBlockSize && bitAreaEnd <= size &&
           h.LiteralOffset <= size;
}

std::int16_t Apply(const char* patchPath, const char* oldPath, const char* newPath) {
    EngineState& engine = Engine();
    KrxHeader& h = engine.HeaderCopy;

    File patch = File::OpenToRead(patchPath);
    if (!patch) return KRX_CANT_OPEN_KRX;
    const std::int64_t patchSize = StreamSize(patch.get());
    const std::size_t headerBytes = ReadHeaderBlock(patch.get(), h);
    if (!HasExactMagic(h)) return KRX_INVALID_KRX;
    if (!HasExactVersion(h)) return KRX_BAD_VERSION;
    if (headerBytes < kHeaderSize) return KRX_INVALID_KRX;

    if (h.PasswordCrc == 0) KRX_SetPassword("");
    if (KRX_StringCrc(engine.EnginePassword) != h.PasswordCrc) return KRX_WRONG_PASSWORD;

    if (!ReadTexts(patch.get(), h, {engine.Label, engine.Name1, engine.Name2, engine.Comment}) ||
        !BodyFits(h, patchSize)) {
        return KRX_INVALID_KRX;
    }

    // A missing NEW also has CRC 0: only a file that is there can be "already patched".
    if (IsRegularFile(newPath) && KRX_FileCrc(newPath) == h.NewCrc) return KRX_ALREADY_PATCHED;
    if (oldPath != nullptr && !PathExists(oldPath)) return KRX_CANT_OPEN_OLD;
    // OLD that cannot be opened reads as CRC 0, like an empty one: it is
    // "incorrect" unless the patch expects exactly that.
    File old = oldPath != nullptr ? File::OpenToRead(oldPath) : File();
    const OldInput oldInput = old ? OldInput::Load(old.get(), oldPath) : OldInput::Nothing();
    if (oldInput.Crc() != h.OldCrc) return KRX_INCORRECT_OLD;
    if (oldPath != nullptr && !old) return KRX_CANT_OPEN_OLD;
    if (oldPath != nullptr && SameTarget(oldPath, newPath)) return KRX_SAME_FILE;
    File out = File::Open(newPath, "wb");
    if (!out) return KRX_CANT_CREATE_NEW;
    // The decoder hands over 256 KiB at a time; stdio's own buffer would
    // only split each of those writes in two.
    std::setvbuf(out.get(), nullptr, _IONBF, 0);

    std::optional<std::uint32_t> writtenCrc;
    const std::int16_t status = DecodeBlocks(h, ScrambleKey(engine.EnginePassword), oldInput,
                                             out.get(), patch.get(), writtenCrc);
    const bool flushed = std::fflush(out.get()) == 0;
    const bool regular = IsRegularStream(out.get());
    patch.Close();
    old.Close();
    const bool closed = out.Close();
    // NEW is proven by the CRC-32 of what the file took. When every write
    // and the close succeeded on a regular file, that is the CRC of the
    // bytes written; anything else (a failed write, a device or a FIFO as
    // NEW) is read back. NEW is read before it is stamped: reading it
    // afterwards would move the access time just set on a relatime mount.
    const bool wholeWrite = writtenCrc && flushed && closed && regular;
    const bool intact =
        status == KRX_OK && (wholeWrite ? *writtenCrc : KRX_FileCrc(newPath)) == h.NewCrc;
    SetFileTimes(newPath, h.NewAccessTime, h.NewWriteTime);
    if (status != KRX_OK) return status;
    return intact ? KRX_OK : KRX_NEW_CORRUPTED;
}

}  // namespace
}  // namespace krx

extern "C" int16_t KRX_PatchFile(const char* patch, const char* oldPath, const char* newPath) {
    krx::EngineState& engine = krx::Engine();
    if (engine.BitArea) {
        engine.LastStatus = KRX_BUSY;
        return KRX_BUSY;
    }
    engine.LastStatus = KRX_OK;
    engine.Label[0] = engine.Name1[0] = engine.Name2[0] = engine.Comment[0] = '\0';
    // The outcome replaces whatever a progress callback's refused call left.
    engine.LastStatus = krx::Apply(patch, oldPath, newPath);
    return engine.LastStatus;
}
