// Writing a kit: a kit program with a payload store appended, and reading
// back what a kit carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "payload_store.h"

namespace pack {

// Resources of type payload::kPatchNoteType describe a patch for the
// builder's listing only: the sizes of OLD and NEW (two little-endian 64-bit
// numbers) under the patch's id. The kit never reads them.
using payload::kPatchNoteType;
using payload::kPayloadType;
using payload::kProductType;

// Why something failed, in the tools' message style: what failed, the file
// it concerns, and the reason.
struct Problem {
    std::string what, path, reason;
};

struct Resource {
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    std::vector<std::uint8_t> bytes;  // as stored
    // A patch in the compact form, and the size of the KRX file it expands to.
    bool compact = false;
    std::uint64_t krxSize = 0;
};

// The program bytes of a kit program, less any store it already carries.
// False with the problem when it cannot be read, or it or its store is
// damaged (a program cut short inside its ELF image among them).
bool ReadProgram(const std::filesystem::path& path, std::vector<std::uint8_t>& program,
                 Problem& problem);

// Writes program + resources + directory + trailer (which keeps the program's
// checksum) to a temporary file beside kit and renames it into place,
// executable. False with the problem.
bool WriteKit(const std::vector<std::uint8_t>& program, const std::vector<Resource>& resources,
              const std::filesystem::path& kit, Problem& problem);

}  // namespace pack
