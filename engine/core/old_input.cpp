#include "old_input.h"

#include <sys/mman.h>

#include "crc.h"
#include "file.h"
#include "krx.h"

namespace krx {
namespace {

std::uint64_t inMemoryLimit = kOldInMemoryLimit;

// Below this, an image comes from the heap, which often has the pages already.
constexpr std::size_t kPopulatedImageMin = 1u << 20;

}  // namespace

std::uint64_t OldInMemoryLimit() {
    return inMemoryLimit;
}

void SetOldInMemoryLimit(std::uint64_t bytes) {
    inMemoryLimit = bytes;
}

void OldImageMemory::operator()(std::uint8_t* p) const {
#ifdef MAP_POPULATE
    if (mapped != 0) {
        munmap(p, mapped);
        return;
    }
#endif
    delete[] p;
}

// A large image is read into memory mapped with its pages already in place:
// left to fault in one page at a time as the read fills it, the pages cost
// about as much as the read itself.
OldInput::ImagePtr OldInput::AllocateImage(std::size_t size) {
#ifdef MAP_POPULATE
    if (size >= kPopulatedImageMin) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p != MAP_FAILED) return ImagePtr(static_cast<std::uint8_t*>(p), OldImageMemory{size});
    }
#endif
    return ImagePtr(new std::uint8_t[size], OldImageMemory{});
}

OldInput OldInput::Load(std::FILE* stream, const char* path) {
    OldInput old;
    old.stream_ = stream;
    const std::int64_t size = StreamSize(stream);
    if (size < 0 || static_cast<std::uint64_t>(size) > inMemoryLimit) {
        old.crc_ = KRX_FileCrc(path);
        return old;
    }
    old.image_ = AllocateImage(static_cast<std::size_t>(size));
    old.imageSize_ = std::fread(old.image_.get(), 1, static_cast<std::size_t>(size), stream);
    old.crc_ = Crc32(0, old.Image());
    old.inMemory_ = true;
    return old;
}

}  // namespace krx
