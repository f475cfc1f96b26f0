#include "program_image.h"

#include <algorithm>
#include <cstring>

namespace payload {
namespace {

// Field offsets and widths of the two ELF classes.
struct ElfLayout {
    std::size_t headerSize, word;
    std::size_t phoff, shoff, phentsize, phnum, shentsize, shnum;
    std::size_t pOffset, pFilesz;  // inside a program header
};
constexpr ElfLayout kElf32{52, 4, 28, 32, 42, 44, 46, 48, 4, 16};
constexpr ElfLayout kElf64{64, 8, 32, 40, 54, 56, 58, 60, 8, 32};

}  // namespace

std::optional<std::uint64_t> ProgramImageEnd(std::span<const std::uint8_t> file) {
    if (file.size() < 6 || std::memcmp(file.data(),
                                       "\x7f"
                                       "ELF",
                                       4) != 0)
        return std::nullopt;
    if ((file[4] != 1 && file[4] != 2) || (file[5] != 1 && file[5] != 2)) return std::nullopt;
    const ElfLayout& layout = file[4] == 1 ? kElf32 : kElf64;
    if (file.size() < layout.headerSize) return std::nullopt;
    // Headers are read in the file's own byte order; callers keep at + width
    // inside the file.
    const bool little = file[5] == 1;
    const auto number = [&](std::uint64_t at, std::size_t width) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value = (value << 8) | file[at + (little ? width - 1 - i : i)];
        }
        return value;
    };
    const std::uint64_t phoff = number(layout.phoff, layout.word);
    const std::uint64_t shoff = number(layout.shoff, layout.word);
    const std::uint64_t phentsize = number(layout.phentsize, 2);
    const std::uint64_t phnum = number(layout.phnum, 2);
    const std::uint64_t shentsize = number(layout.shentsize, 2);
    const std::uint64_t shnum = number(layout.shnum, 2);

    // The tables' ends are sums of untrusted numbers: saturate rather than wrap.
    const auto reach = [](std::uint64_t offset, std::uint64_t size) {
        return offset > UINT64_MAX - size ? UINT64_MAX : offset + size;
    };
    const std::uint64_t tableEnd = reach(phoff, phnum * phentsize);
    std::uint64_t end =
        std::max<std::uint64_t>({layout.headerSize, tableEnd, reach(shoff, shnum * shentsize)});
    // The segments are read only when their table lies inside the file.
    if (phnum > 0 && phentsize >= layout.pFilesz + layout.word && tableEnd <= file.size()) {
        for (std::uint64_t at = phoff; at < tableEnd; at += phentsize) {
            end = std::max(end, reach(number(at + layout.pOffset, layout.word),
                                      number(at + layout.pFilesz, layout.word)));
        }
    }
    return end;
}

}  // namespace payload
