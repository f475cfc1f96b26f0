#include "payload_reader.h"

#include <cstdio>
#include <memory>

#include "program_image.h"
#include "stdio_file.h"

namespace payload {
namespace {

bool ReadAt(std::FILE* file, std::uint64_t offset, std::span<std::uint8_t> out) {
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(out.data(), 1, out.size(), file) == out.size();
}

std::int64_t FileSize(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return -1;
    return std::ftell(file);
}

Directory Damaged(const Trailer& trailer) {
    return Directory{Directory::State::Damaged, trailer, {}};
}

// True when bytes follow the program's own image: what a store leaves
// behind when its end, and so its trailer, is lost.
bool BytesAfterProgram(const std::string& path) {
    const StdioFile file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    const std::optional<std::uint64_t> end = ProgramImageEnd(file.get());
    const std::int64_t size = FileSize(file.get());
    return end && size >= 0 && static_cast<std::uint64_t>(size) > *end;
}

std::string EntryName(const Entry& entry) {
    return "resource " + std::to_string(entry.id) + " of type " + std::to_string(entry.type);
}

}  // namespace

const Entry* Directory::Find(std::uint32_t type, std::uint32_t id) const {
    for (const Entry& entry : entries) {
        if (entry.type == type && entry.id == id) return &entry;
    }
    return nullptr;
}

Directory ReadDirectory(const std::string& path) {
    const StdioFile file(std::fopen(path.c_str(), "rb"));
    if (!file) return Directory{Directory::State::Unreadable, {}, {}};
    return ReadDirectory(file.get());
}

Directory ReadDirectory(std::FILE* file) {
    const std::int64_t size = FileSize(file);
    if (size < 0) return Directory{Directory::State::Unreadable, {}, {}};
    if (static_cast<std::uint64_t>(size) < kTrailerSize) return Directory{};

    TrailerBytes trailerBytes;
    if (!ReadAt(file, static_cast<std::uint64_t>(size) - kTrailerSize, trailerBytes)) {
        return Directory{Directory::State::Unreadable, {}, {}};
    }
    const auto trailer = DecodeTrailer(trailerBytes);
    if (!trailer) return Directory{};
    if (!TrailerFits(*trailer, static_cast<std::uint64_t>(size))) return Damaged(*trailer);

    // TrailerFits has proven that count entries lie between the directory
    // offset and the trailer, so this allocation is bounded by the file size.
    std::vector<std::uint8_t> raw(std::size_t{trailer->count} * kEntrySize);
    if (!ReadAt(file, trailer->directoryOffset, raw)) return Damaged(*trailer);
    if (Checksum(raw) != trailer->directoryChecksum) return Damaged(*trailer);

    Directory directory{Directory::State::Intact, *trailer, {}};
    for (std::size_t at = 0; at < raw.size(); at += kEntrySize) {
        directory.entries.push_back(
            DecodeEntry(std::span<const std::uint8_t, kEntrySize>(raw.data() + at, kEntrySize)));
    }
    return directory;
}

APIRET ReadEntry(const std::string& path, const Directory& directory, const Entry& entry,
                 std::vector<std::uint8_t>& bytes) {
    const StdioFile file(std::fopen(path.c_str(), "rb"));
    if (!file) return ERROR_READ_FAULT;
    return ReadEntry(file.get(), directory, entry, bytes);
}

APIRET ReadEntry(std::FILE* file, const Directory& directory, const Entry& entry,
                 std::vector<std::uint8_t>& bytes) {
    if (!EntryFits(entry, directory.trailer)) return ERROR_RESOURCE_DATA_INVALID;
    switch (static_cast<Encoding>(entry.encoding)) {
        case Encoding::Raw:
            if (entry.storedSize != entry.size) return ERROR_RESOURCE_DATA_INVALID;
            break;
        case Encoding::KrxCompact:
            break;
        default:
            return ERROR_RESOURCE_DATA_INVALID;
    }
    bytes.resize(entry.storedSize);
    if (!ReadAt(file, entry.offset, bytes)) return ERROR_READ_FAULT;
    if (Checksum(bytes) != entry.checksum) return ERROR_RESOURCE_DATA_INVALID;
    return NO_ERROR;
}

StoreCheck VerifyStore(const std::string& path) {
    using State = StoreCheck::State;
    const StdioFile file(std::fopen(path.c_str(), "rb"));
    if (!file) return {State::Unreadable, "it cannot be read"};
    const Directory directory = ReadDirectory(file.get());
    switch (directory.state) {
        case Directory::State::Unreadable:
            return {State::Unreadable, "it cannot be read"};
        case Directory::State::Damaged:
            return {State::Damaged, "its payload directory is broken"};
        case Directory::State::Absent:
            if (BytesAfterProgram(path)) return {State::Damaged, "its payload store is cut short"};
            return {State::NoStore, ""};
        case Directory::State::Intact:
            break;
    }
    std::vector<std::uint8_t> bytes;
    for (const Entry& entry : directory.entries) {
        switch (ReadEntry(file.get(), directory, entry, bytes)) {
            case NO_ERROR:
                continue;
            case ERROR_READ_FAULT:
                return {State::Unreadable, EntryName(entry) + " cannot be read"};
            default:
                return {State::Damaged, EntryName(entry) + " is damaged"};
        }
    }
    return {State::Intact, ""};
}

}  // namespace payload
