#include "payload_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>

#include "program_image.h"
#include "unique_fd.h"

namespace payload {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool ReadAt(int file, std::uint64_t offset, std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const ssize_t got = pread(file, out.data(), out.size(), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out = out.subspan(static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

std::optional<std::uint64_t> FileSize(int file) {
    struct stat status {};
    if (fstat(file, &status) != 0 || status.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

// The bytes of a file: read through its descriptor piece by piece, or all of
// them already read, for the proof. The directory is found the same way in
// both.
class Source {
  public:
    explicit Source(int file) : file_(file), size_(FileSize(file)) {}
    explicit Source(Bytes whole) : whole_(whole), size_(whole.size()) {}

    std::optional<std::uint64_t> Size() const { return size_; }
    // Only offsets inside the file are asked for of a file read whole.
    bool Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
        if (file_ < 0) {
            std::copy_n(whole_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(),
                        out.begin());
            return true;
        }
        return ReadAt(file_, offset, out);
    }

  private:
    int file_ = -1;
    Bytes whole_;
    std::optional<std::uint64_t> size_;
};

Directory Damaged(const Trailer& trailer) {
    return Directory{Directory::State::Damaged, trailer, {}};
}

Directory ReadDirectory(const Source& source) {
    const std::optional<std::uint64_t> size = source.Size();
    if (!size) return Directory{Directory::State::Unreadable, {}, {}};
    if (*size < kTrailerSize) return Directory{};

    TrailerBytes trailerBytes;
    if (!source.Read(*size - kTrailerSize, trailerBytes)) {
        return Directory{Directory::State::Unreadable, {}, {}};
    }
    const auto trailer = DecodeTrailer(trailerBytes);
    if (!trailer) return Directory{};
    if (!TrailerFits(*trailer, *size)) return Damaged(*trailer);

    // TrailerFits has proven that count entries lie between the directory
    // offset and the trailer, so this allocation is bounded by the file size.
    std::vector<std::uint8_t> raw(std::size_t{trailer->count} * kEntrySize);
    if (!source.Read(trailer->directoryOffset, raw)) return Damaged(*trailer);
    if (Checksum(raw) != trailer->directoryChecksum) return Damaged(*trailer);

    Directory directory{Directory::State::Intact, *trailer, {}};
    for (std::size_t at = 0; at < raw.size(); at += kEntrySize) {
        directory.entries.push_back(
            DecodeEntry(std::span<const std::uint8_t, kEntrySize>(raw.data() + at, kEntrySize)));
    }
    return directory;
}

// True when the entry's stored bytes lie inside the store and its encoding
// is one this reader knows.
bool EntryIsSound(const Entry& entry, const Trailer& trailer) {
    if (!EntryFits(entry, trailer)) return false;
    switch (static_cast<Encoding>(entry.encoding)) {
        case Encoding::Raw:
            return entry.storedSize == entry.size;
        case Encoding::KrxCompact:
            return true;
    }
    return false;
}

StoreCheck Found(StoreCheck::State state, const char* reason = "") {
    StoreCheck check;
    check.state = state;
    check.reason = reason;
    return check;
}

// The check of a file read whole; see VerifyStore.
StoreCheck CheckFile(Bytes whole) {
    using State = StoreCheck::State;
    const std::optional<std::uint64_t> imageEnd = ProgramImageEnd(whole);
    const Directory directory = ReadDirectory(Source(whole));
    switch (directory.state) {
        case Directory::State::Unreadable:
            return Found(State::Unreadable, "it cannot be read");
        case Directory::State::Damaged:
            if (directory.trailer.version != kVersion) {
                return Found(State::Damaged, "its payload store is of another version");
            }
            return Found(State::Damaged, "its payload directory is broken");
        case Directory::State::Absent:
            // Without an ELF image there is no telling where a program ends.
            if (imageEnd && *imageEnd > whole.size()) {
                return Found(State::ProgramDamaged, "its program is cut short");
            }
            if (imageEnd && *imageEnd < whole.size()) {
                return Found(State::Damaged, "its payload store is cut short");
            }
            return Found(State::NoStore);
        case Directory::State::Intact:
            break;
    }
    // A store behind a program that was cut short before it was packed.
    const Trailer& trailer = directory.trailer;
    if (imageEnd && *imageEnd > trailer.storeStart) {
        return Found(State::ProgramDamaged, "its program is cut short");
    }
    if (Checksum(whole.first(trailer.storeStart)) != trailer.programChecksum) {
        return Found(State::ProgramDamaged, "its program is damaged");
    }
    for (const Entry& entry : directory.entries) {
        if (!EntryIsSound(entry, trailer) ||
            Checksum(whole.subspan(entry.offset, entry.storedSize)) != entry.checksum) {
            StoreCheck check = Found(State::Damaged, "a resource is damaged");
            check.entry = entry;
            return check;
        }
    }
    return Found(State::Intact);
}

krx::Fd OpenToRead(const std::string& path) {
    return krx::Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

}  // namespace

const Entry* Directory::Find(std::uint32_t type, std::uint32_t id) const {
    for (const Entry& entry : entries) {
        if (entry.type == type && entry.id == id) return &entry;
    }
    return nullptr;
}

Directory ReadDirectory(int file) {
    return ReadDirectory(Source(file));
}

APIRET ReadEntry(int file, const Directory& directory, const Entry& entry,
                 std::vector<std::uint8_t>& bytes) {
    if (!EntryIsSound(entry, directory.trailer)) return ERROR_RESOURCE_DATA_INVALID;
    bytes.resize(entry.storedSize);
    if (!ReadAt(file, entry.offset, bytes)) return ERROR_READ_FAULT;
    if (Checksum(bytes) != entry.checksum) return ERROR_RESOURCE_DATA_INVALID;
    return NO_ERROR;
}

StoreCheck VerifyStore(int file) {
    // All of it at once: a kit is a program of some 200 KB and its patches,
    // and a proof made piece by piece would read most of it anyway.
    const std::optional<std::uint64_t> size = FileSize(file);
    std::vector<std::uint8_t> whole;
    if (size) whole.resize(*size);
    if (!size || !ReadAt(file, 0, whole)) {
        return Found(StoreCheck::State::Unreadable, "it cannot be read");
    }
    return CheckFile(whole);
}

std::string Describe(const StoreCheck& check) {
    if (!check.entry) return check.reason;
    return "resource " + std::to_string(check.entry->id) + " of type " +
           std::to_string(check.entry->type) + " is damaged";
}

Directory ReadDirectory(const std::string& path) {
    return ReadDirectory(OpenToRead(path).get());
}

APIRET ReadEntry(const std::string& path, const Directory& directory, const Entry& entry,
                 std::vector<std::uint8_t>& bytes) {
    return ReadEntry(OpenToRead(path).get(), directory, entry, bytes);
}

StoreCheck VerifyStore(const std::string& path) {
    return VerifyStore(OpenToRead(path).get());
}

}  // namespace payload
