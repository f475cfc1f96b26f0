#include "program_image.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace payload {
namespace {

// ELF headers are read in the file's own byte order.
class ElfReader {
  public:
    ElfReader(std::FILE* file, bool littleEndian) : file_(file), little_(littleEndian) {}

    bool Read(std::uint64_t offset, std::size_t size, std::vector<std::uint8_t>& out) const {
        out.resize(size);
        return std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0 &&
               std::fread(out.data(), 1, size, file_) == size;
    }

    std::uint64_t Number(const std::vector<std::uint8_t>& bytes, std::size_t at,
                         std::size_t width) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::uint8_t byte = bytes[little_ ? at + width - 1 - i : at + i];
            value = (value << 8) | byte;
        }
        return value;
    }

  private:
    std::FILE* file_;
    bool little_;
};

// Field offsets and widths of the two ELF classes.
struct ElfLayout {
    std::size_t headerSize, word;
    std::size_t phoff, shoff, phentsize, phnum, shentsize, shnum;
    std::size_t pOffset, pFilesz;  // inside a program header
};
constexpr ElfLayout kElf32{52, 4, 28, 32, 42, 44, 46, 48, 4, 16};
constexpr ElfLayout kElf64{64, 8, 32, 40, 54, 56, 58, 60, 8, 32};

}  // namespace

std::optional<std::uint64_t> ProgramImageEnd(std::FILE* file) {
    std::array<std::uint8_t, 6> ident{};
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(ident.data(), 1, 6, file) != 6 ||
        std::memcmp(ident.data(),
                    "\x7f"
                    "ELF",
                    4) != 0) {
        return std::nullopt;
    }
    if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) return std::nullopt;
    const ElfLayout& layout = ident[4] == 1 ? kElf32 : kElf64;
    const ElfReader elf(file, ident[5] == 1);

    std::vector<std::uint8_t> header;
    if (!elf.Read(0, layout.headerSize, header)) return std::nullopt;
    const std::uint64_t phoff = elf.Number(header, layout.phoff, layout.word);
    const std::uint64_t shoff = elf.Number(header, layout.shoff, layout.word);
    const std::uint64_t phentsize = elf.Number(header, layout.phentsize, 2);
    const std::uint64_t phnum = elf.Number(header, layout.phnum, 2);
    const std::uint64_t shentsize = elf.Number(header, layout.shentsize, 2);
    const std::uint64_t shnum = elf.Number(header, layout.shnum, 2);

    if (std::fseek(file, 0, SEEK_END) != 0) return std::nullopt;
    const long fileSize = std::ftell(file);
    if (fileSize < 0) return std::nullopt;

    // The tables' ends are sums of untrusted numbers: saturate rather than wrap.
    const auto reach = [](std::uint64_t offset, std::uint64_t size) {
        return offset > UINT64_MAX - size ? UINT64_MAX : offset + size;
    };
    std::uint64_t end = std::max<std::uint64_t>(
        {layout.headerSize, reach(phoff, phnum * phentsize), reach(shoff, shnum * shentsize)});
    // The segments are read only when their table lies inside the file, which
    // also bounds what is allocated for it.
    if (phnum > 0 && phentsize >= layout.pFilesz + layout.word &&
        reach(phoff, phnum * phentsize) <= static_cast<std::uint64_t>(fileSize)) {
        std::vector<std::uint8_t> table;
        if (!elf.Read(phoff, phnum * phentsize, table)) return std::nullopt;
        for (std::uint64_t i = 0; i < phnum; ++i) {
            const std::size_t at = static_cast<std::size_t>(i * phentsize);
            end = std::max(end, reach(elf.Number(table, at + layout.pOffset, layout.word),
                                      elf.Number(table, at + layout.pFilesz, layout.word)));
        }
    }
    return end;
}

}  // namespace payload
