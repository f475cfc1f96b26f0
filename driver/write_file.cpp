#include "write_file.h"

#include <cerrno>
#include <cstdint>
#include <span>

#include "atomic_file.h"

int WriteWholeFile(const char* path, const void* bytes, std::size_t size) {
    return krx::WriteFileAtomically(
        path, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), size),
        krx::CreationMode());
}

bool FailedWhileWriting(int error) {
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EFBIG;
}

const char* WriteFailureReason(int error) {
    return error == ENOSPC || error == EDQUOT ? "The disk is full.\n" : "";
}
