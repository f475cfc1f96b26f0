#include "payload_store.h"

#include <libdeflate.h>

#include "byte_stream.h"

namespace payload {
namespace {

// The layouts, each written once for both directions: Io is a ByteWriter
// with a const record or a ByteReader with a mutable one. The bytes of a
// record after its last field are zero.
template <typename Io, typename Record>
void EntryFields(Io& io, Record& entry) {
    io.Field(entry.type);
    io.Field(entry.id);
    io.Field(entry.offset);
    io.Field(entry.storedSize);
    io.Field(entry.size);
    io.Field(entry.checksum);
    io.Field(entry.encoding);
}

template <typename Io, typename Record>
void TrailerFields(Io& io, Record& trailer) {
    io.Tag(kMagic);
    io.Field(trailer.version);
    io.Field(trailer.count);
    io.Field(trailer.storeStart);
    io.Field(trailer.directoryOffset);
    io.Field(trailer.directoryChecksum);
    io.Field(trailer.programChecksum);
}

}  // namespace

EntryBytes EncodeEntry(const Entry& entry) {
    krx::ByteWriter out;
    EntryFields(out, entry);
    return out.Record<kEntrySize>();
}

Entry DecodeEntry(std::span<const std::uint8_t, kEntrySize> bytes) {
    Entry entry;
    krx::ByteReader in(bytes);
    EntryFields(in, entry);
    return entry;
}

TrailerBytes EncodeTrailer(const Trailer& trailer) {
    krx::ByteWriter out;
    TrailerFields(out, trailer);
    return out.Record<kTrailerSize>();
}

std::optional<Trailer> DecodeTrailer(std::span<const std::uint8_t, kTrailerSize> bytes) {
    Trailer trailer;
    krx::ByteReader in(bytes);
    TrailerFields(in, trailer);
    if (!in.ok()) return std::nullopt;  // no magic: a program without a store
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
