#include "read_buffer.h"

#include <sys/mman.h>

namespace krx {
namespace {

// Below this, a buffer comes from the heap, which often has the pages already.
constexpr std::size_t kPopulatedBufferMin = 1u << 20;

}  // namespace

void ReadBufferMemory::operator()(std::uint8_t* p) const {
#ifdef MAP_POPULATE
    if (mapped != 0) {
        munmap(p, mapped);
        return;
    }
#endif
    delete[] p;
}

ReadBuffer AllocateReadBuffer(std::size_t size) {
#ifdef MAP_POPULATE
    if (size >= kPopulatedBufferMin) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p != MAP_FAILED)
            return ReadBuffer(static_cast<std::uint8_t*>(p), ReadBufferMemory{size});
    }
#endif
    return ReadBuffer(new std::uint8_t[size], ReadBufferMemory{});
}

}  // namespace krx
