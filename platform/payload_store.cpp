#include "payload_store.h"

#include <libdeflate.h>

#include <algorithm>

namespace payload {
namespace {

template <typename T>
void Put(std::span<std::uint8_t> out, std::size_t at, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
}

template <typename T>
T Get(std::span<const std::uint8_t> in, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t{in[at + i]} << (8 * i);
    return static_cast<T>(value);
}

}  // namespace

EntryBytes EncodeEntry(const Entry& entry) {
    EntryBytes bytes{};
    Put(bytes, 0, entry.type);
    Put(bytes, 4, entry.id);
    Put(bytes, 8, entry.offset);
    Put(bytes, 16, entry.storedSize);
    Put(bytes, 24, entry.size);
    Put(bytes, 32, entry.checksum);
    Put(bytes, 36, entry.encoding);
    return bytes;
}

Entry DecodeEntry(std::span<const std::uint8_t, kEntrySize> bytes) {
    Entry entry;
    entry.type = Get<std::uint32_t>(bytes, 0);
    entry.id = Get<std::uint32_t>(bytes, 4);
    entry.offset = Get<std::uint64_t>(bytes, 8);
    entry.storedSize = Get<std::uint64_t>(bytes, 16);
    entry.size = Get<std::uint64_t>(bytes, 24);
    entry.checksum = Get<std::uint32_t>(bytes, 32);
    entry.encoding = Get<std::uint16_t>(bytes, 36);
    return entry;
}

TrailerBytes EncodeTrailer(const Trailer& trailer) {
    TrailerBytes bytes{};
    std::copy(kMagic.begin(), kMagic.end(), bytes.begin());
    Put(bytes, 8, trailer.version);
    Put(bytes, 12, trailer.count);
    Put(bytes, 16, trailer.storeStart);
    Put(bytes, 24, trailer.directoryOffset);
    Put(bytes, 32, trailer.directoryChecksum);
    return bytes;
}

std::optional<Trailer> DecodeTrailer(std::span<const std::uint8_t, kTrailerSize> bytes) {
    if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return std::nullopt;
    Trailer trailer;
    trailer.version = Get<std::uint32_t>(bytes, 8);
    trailer.count = Get<std::uint32_t>(bytes, 12);
    trailer.storeStart = Get<std::uint64_t>(bytes, 16);
    trailer.directoryOffset = Get<std::uint64_t>(bytes, 24);
    trailer.directoryChecksum = Get<std::uint32_t>(bytes, 32);
    return trailer;
}

std::uint32_t Checksum(std::span<const std::uint8_t> bytes) {
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

bool TrailerFits(const Trailer& trailer, std::uint64_t fileSize) {
    if (trailer.version != kVersion || fileSize < kTrailerSize) return false;
    const std::uint64_t directoryEnd = fileSize - kTrailerSize;
    // Divide rather than multiply, so that a huge count cannot wrap around.
    if (trailer.directoryOffset > directoryEnd) return false;
    const std::uint64_t directorySize = directoryEnd - trailer.directoryOffset;
    return directorySize % kEntrySize == 0 && directorySize / kEntrySize == trailer.count &&
           trailer.storeStart <= trailer.directoryOffset;
}

bool EntryFits(const Entry& entry, const Trailer& trailer) {
    return entry.offset >= trailer.storeStart && entry.offset <= trailer.directoryOffset &&
           entry.storedSize <= trailer.directoryOffset - entry.offset;
}

}  // namespace payload
