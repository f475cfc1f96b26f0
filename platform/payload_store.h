// The payload store: how a kit carries its resources inside its own
// executable. The bytes of each resource are appended to the program, then a
// directory of fixed-size entries, then a fixed trailer. The trailer sits at
// the very end of the file so that a reader finds the store from the file's
// size alone, and the program in front of it still runs as built.
//
//   [program][resource bytes...][entry 0]...[entry n-1][trailer]
//
// All numbers are little-endian. Offsets are from the start of the file.
// The trailer also holds the checksum of the program in front of the store:
// a kit proves the whole file it runs from, not only what it carries, so
// that a download damaged or cut inside the program is refused too.
// Both the kit builder (which writes a store) and the resource services
// (which read one) use this header, so the layout is defined exactly once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace payload {

inline constexpr std::array<std::uint8_t, 8> kMagic = {'T', 'R', 'V', 'K', 'S', 'T', 'O', 'R'};
// Version 1 had no program checksum; a kit refuses a store of any version
// but its own as damaged rather than guess what it would have proven.
inline constexpr std::uint32_t kVersion = 2;

// The types of resource a kit carries, by id: a target file's patch or a
// script's content (the type the kit's tables name); trevik-pack's note of a
// patch's sizes, for its listing; the product's record (product.h), which
// heads the store.
inline constexpr std::uint32_t kPayloadType = 256;
inline constexpr std::uint32_t kPatchNoteType = 257;
inline constexpr std::uint32_t kProductType = 258;

// What an entry's stored bytes are. The store hands out the stored bytes as
// they are; turning them into the resource is the reader's business, since
// only it has what that takes (a compact patch needs the installed file it
// was made from).
enum class Encoding : std::uint16_t {
    Raw = 0,         // the resource itself: size equals storedSize
    KrxCompact = 1,  // a KRX patch in the engine's compact form; size is the KRX file's
};

struct Entry {
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    std::uint64_t offset = 0;      // first stored byte
    std::uint64_t storedSize = 0;  // bytes in the file
    std::uint64_t size = 0;        // bytes of the resource once decoded
    std::uint32_t checksum = 0;    // CRC-32 of the stored bytes
    std::uint16_t encoding = 0;
};

struct Trailer {
    std::uint32_t version = kVersion;
    std::uint32_t count = 0;       // directory entries
    std::uint64_t storeStart = 0;  // where the program ends and the store begins
    std::uint64_t directoryOffset = 0;
    std::uint32_t directoryChecksum = 0;  // CRC-32 of the directory's bytes
    std::uint32_t programChecksum = 0;    // CRC-32 of the bytes [0, storeStart)
};

inline constexpr std::size_t kEntrySize = 40;
inline constexpr std::size_t kTrailerSize = 40;

using EntryBytes = std::array<std::uint8_t, kEntrySize>;
using TrailerBytes = std::array<std::uint8_t, kTrailerSize>;

EntryBytes EncodeEntry(const Entry& entry);
Entry DecodeEntry(std::span<const std::uint8_t, kEntrySize> bytes);
TrailerBytes EncodeTrailer(const Trailer& trailer);
// Empty when the bytes do not carry the magic value: a program without a store.
std::optional<Trailer> DecodeTrailer(std::span<const std::uint8_t, kTrailerSize> bytes);

// CRC-32 (ISO-HDLC), the checksum of entries, of the directory and of the program.
std::uint32_t Checksum(std::span<const std::uint8_t> bytes);

// True when the trailer's numbers describe a store that fits a file of
// fileSize bytes: the directory ends where the trailer begins.
bool TrailerFits(const Trailer& trailer, std::uint64_t fileSize);

// True when the entry's stored bytes lie inside the store, before the directory.
bool EntryFits(const Entry& entry, const Trailer& trailer);

}  // namespace payload
