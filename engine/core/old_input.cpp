/*
 * Loads OLD for the decoder: a stream whose size fits under the adjustable limit is read whole
 * into memory and its CRC taken from those bytes, while any other stream stays streamed.
 */
#include "old_input.h"

#include "crc.h"
#include "file.h"
#include "krx.h"

namespace krx {
namespace {

std::uint64_t inMemoryLimit = kOldInMemoryLimit;

}  // namespace

std::uint64_t OldInMemoryLimit() {
    return inMemoryLimit;
}

void SetOldInMemoryLimit(std::uint64_t bytes) {
    inMemoryLimit = bytes;
}

OldInput OldInput::Load(std::FILE* stream, const char* path) {
    OldInput old;
    old.stream_ = stream;
    const std::int64_t size = StreamSize(stream);
    // An unknown size (negative) also takes the streamed path, whose CRC is a separate read of the
    // file by path.
    if (size < 0 || static_cast<std::uint64_t>(size) > inMemoryLimit) {
        old.crc_ = KRX_FileCrc(path);
        return old;
    }
    old.image_ = AllocateReadBuffer(static_cast<std::size_t>(size));
    // A short read shrinks imageSize_, so the CRC covers only the bytes read.
    old.imageSize_ = std::fread(old.image_.get(), 1, static_cast<std::size_t>(size), stream);
    old.crc_ = Crc32(0, old.Image());
    old.inMemory_ = true;
    return old;
}

}  // namespace krx
