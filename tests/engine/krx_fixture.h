// Lays out KRX files byte by byte from explicit records, so that tests can
// build every kind of block, status and damage on purpose. The layout is
// written here from the field offsets, independently of the engine's own
// header code, so a mistake in one does not hide in the other.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text);

// CRC-32/ISO-HDLC computed bit by bit: a reference that shares nothing with
// the engine's table or library code.
std::uint32_t ReferenceCrc(const Bytes& data);

// The bit area as a stream of records, least significant bit first.
class BitStream {
  public:
    void Put(unsigned bit);
    void Value(std::uint32_t value, int bits);  // least significant bit first
    void Copy() { Kind(0); }
    void Replace(std::initializer_list<unsigned> keepBits);
    void Jump(std::uint32_t offset);
    void Literal() { Kind(3); }
    const Bytes& bytes() const { return bytes_; }
    std::uint64_t bitCount() const { return count_; }

  private:
    void Kind(unsigned kind);
    Bytes bytes_;
    std::uint64_t count_ = 0;
};

struct KrxFile {
    std::array<char, 4> magic{'K', 'R', 'X', '\0'};
    std::array<char, 6> version{'1', '.', '5', '0', '\0', '\0'};
    std::uint32_t oldCrc = 0, newCrc = 0, newSize = 0;
    std::uint32_t accessTime = 0, spareTime = 0, writeTime = 0;
    std::uint32_t aux1 = 0, aux2 = 0, aux3 = 0;
    std::uint8_t auxByte = 0;
    std::uint16_t blockSize = 4;
    std::uint32_t blockCount = 0;
    std::uint32_t passwordCrc = 0;
    std::string creator = "fixture";
    std::string label, name1, name2, comment;
    Bytes bitArea;  // as it is stored (already scrambled for a protected file)
    Bytes literals;
    // By default these follow the format's relations; set them to lie.
    std::optional<std::uint32_t> bitAreaSize, literalOffset;

    Bytes Layout() const;
    void WriteTo(const std::filesystem::path& path) const;
};

// A valid patch that rebuilds `next` from `prev` with the given records.
// newSize, the CRCs and the bit area follow from the arguments.
KrxFile MakePatch(const Bytes& prev, const Bytes& next, const BitStream& bits,
                  std::uint32_t blockCount, Bytes literals, std::uint16_t blockSize = 4);

// A valid patch that says every block of `next` as literal bytes.
KrxFile LiteralPatch(const Bytes& prev, const Bytes& next, std::uint16_t blockSize = 4);

// XORs a stored bit area with a password's key byte.
void Scramble(KrxFile& file, std::uint8_t key);

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& data);

// A fresh directory for one test, removed with everything in it.
// The test support's scratch directory, seen as std::filesystem paths, which
// is how the engine's tests name their files.
class TempDir {
  public:
    std::filesystem::path operator/(const std::string& name) const { return dir_.path() / name; }
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    ::ScratchDir dir_;
};

}  // namespace fixture
