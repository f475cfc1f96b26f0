#include "write_file.h"

#include <cerrno>
#include <cstdint>
#include <span>

#include "atomic_file.h"
#include "krx.h"

// The kit never changes its file-creation mask, so the mode it gives new
// files is read once: reading it costs a look at /proc/self/status, and the
// kit writes a file for every patch it exports.
int WriteWholeFile(const char* path, const void* bytes, std::size_t size, bool durable) {
    static const mode_t mode = krx::CreationMode();
    return krx::WriteFileAtomically(
        path, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), size), mode,
        durable ? krx::Durability::Durable : krx::Durability::Transient);
}

std::int16_t PatchFileWhole(const char* patch, const char* oldPath, const char* newPath) {
    krx::StagedFile staged(newPath);
    if (!staged.ok()) return KRX_CANT_CREATE_NEW;
    const std::int16_t status = KRX_PatchFile(patch, oldPath, staged.Path().c_str());
    if (status != KRX_OK) return status;
    return staged.Commit() ? KRX_OK : KRX_CANT_CREATE_NEW;
}

bool FailedWhileWriting(int error) {
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EFBIG;
}

const char* WriteFailureReason(int error) {
    return error == ENOSPC || error == EDQUOT ? "The disk is full.\n" : "";
}
