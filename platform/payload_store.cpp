#include "payload_store.h"

#include <libdeflate.h>

#include <algorithm>

namespace payload {
namespace {

// Walks a fixed-size record in field order, so that each field's offset
// follows from the sizes of those before it instead of being written out once
// per direction. The bytes after the last field stay zero.
class RecordWriter {
  public:
    explicit RecordWriter(std::span<std::uint8_t> out) : out_(out) {}
    void Tag(std::span<const std::uint8_t> tag) {
        std::copy(tag.begin(), tag.end(), out_.begin() + pos_);
        pos_ += tag.size();
    }
    template <typename T>
    void Field(const T& value) {
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            out_[pos_++] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
        }
    }

  private:
    std::span<std::uint8_t> out_;
    std::size_t pos_ = 0;
};

class RecordReader {
  public:
    explicit RecordReader(std::span<const std::uint8_t> in) : in_(in) {}
    // A tag is checked, not stored: TagsMatch() tells whether every one was there.
    void Tag(std::span<const std::uint8_t> tag) {
        tagsMatch_ = tagsMatch_ && std::equal(tag.begin(), tag.end(), in_.begin() + pos_);
        pos_ += tag.size();
    }
    template <typename T>
    void Field(T& value) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t{in_[pos_++]} << (8 * i);
        value = static_cast<T>(v);
    }
    bool TagsMatch() const { return tagsMatch_; }

  private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    bool tagsMatch_ = true;
};

// The layouts, each written once for both directions: Io is a RecordWriter
// with a const record or a RecordReader with a mutable one.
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
    EntryBytes bytes{};
    RecordWriter out(bytes);
    EntryFields(out, entry);
    return bytes;
}

Entry DecodeEntry(std::span<const std::uint8_t, kEntrySize> bytes) {
    Entry entry;
    RecordReader in(bytes);
    EntryFields(in, entry);
    return entry;
}

TrailerBytes EncodeTrailer(const Trailer& trailer) {
    TrailerBytes bytes{};
    RecordWriter out(bytes);
    TrailerFields(out, trailer);
    return bytes;
}

std::optional<Trailer> DecodeTrailer(std::span<const std::uint8_t, kTrailerSize> bytes) {
    Trailer trailer;
    RecordReader in(bytes);
    TrailerFields(in, trailer);
    if (!in.TagsMatch()) return std::nullopt;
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
