// Where a program file's own image ends. A kit is a program with a payload
// store appended to it; knowing where the program ends tells a kit cut short
// inside its program, or inside its store, from a program that never had one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace payload {

// The end of the ELF image in a file's bytes: the furthest byte that its
// program headers, section headers or segments reach, which lies beyond the
// bytes' end when the file was cut short. Empty for bytes that are not ELF
// or too few for its header; a caller then knows nothing.
std::optional<std::uint64_t> ProgramImageEnd(std::span<const std::uint8_t> file);

}  // namespace payload
