// Where a program file's own image ends. A kit is a program with a payload
// store appended to it; knowing where the program ends tells a kit that lost
// its store's tail (a truncated download) from a program that never had one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace payload {

// The end of the ELF image in file: the furthest byte that its program
// headers, section headers or segments reach. Empty for a file that is not
// ELF or whose headers cannot be read; a caller then knows nothing.
std::optional<std::uint64_t> ProgramImageEnd(std::FILE* file);

}  // namespace payload
