// The compact form's C entry points: whole files in, a file written through
// an AtomicFile out, so a failed conversion leaves the output as it was.
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <vector>

#include "atomic_file.h"
#include "compact.h"
#include "file.h"
#include "krx.h"

namespace krx {
namespace {

using ByteSpan = std::span<const std::uint8_t>;

// A whole file, or nothing when it cannot be opened or read. It is read
// straight into place, sized from the file with a byte to spare (so that the
// end shows in the first read), and grown while more comes: a file that grows
// while it is read, or a stream without a size.
std::optional<std::vector<std::uint8_t>> ReadFileBytes(const char* path) {
    File file = File::OpenToRead(path);
    if (!file) return std::nullopt;
    const std::int64_t size = StreamSize(file.get());
    std::vector<std::uint8_t> bytes(size > 0 ? static_cast<std::size_t>(size) + 1 : 65536);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(2 * bytes.size());
        const std::size_t n = std::fread(bytes.data() + used, 1, bytes.size() - used, file.get());
        used += n;
        if (n == 0 || used < bytes.size()) break;
    }
    if (std::ferror(file.get()) != 0) return std::nullopt;
    bytes.resize(used);
    return bytes;
}

std::int16_t Write(const char* path, ByteSpan bytes) {
    return WriteFileAtomically(path, bytes, CreationMode()) == 0 ? KRX_OK : KRX_CANT_CREATE_NEW;
}

// Catches what the conversions throw: memory that runs out (std::bad_alloc)
// or a size past what a vector can hold (std::length_error), which is memory
// that cannot be had as well. Nothing else comes out of them, and nothing
// may cross the C interface. Catching std::exception rather than naming
// std::length_error also keeps libstdc++'s second string type out of the
// self-contained kit, which links this file.
template <typename Body>
std::int16_t Guarded(Body body) {
    try {
        return body();
    } catch (const std::exception&) {
        return KRX_NO_MEMORY;
    }
}

std::int16_t Compact(const char* oldPath, const char* krxPath, const char* compactPath) {
    if (SameFile(compactPath, oldPath) || SameFile(compactPath, krxPath)) return KRX_SAME_FILE;
    const auto krxFile = ReadFileBytes(krxPath);
    if (!krxFile) return KRX_CANT_OPEN_KRX;
    const auto old = ReadFileBytes(oldPath);
    if (!old) return KRX_CANT_OPEN_OLD;
    std::vector<std::uint8_t> compact;
    const std::int16_t status = CompactPatch(*old, *krxFile, compact);
    return status == KRX_OK ? Write(compactPath, compact) : status;
}

// The KRX file, or the header alone as flags ask, for a compact patch, into out.
std::int16_t Expand(const char* oldPath, ByteSpan compact, std::uint32_t flags, KrxFileSink& out) {
    const std::optional<std::vector<std::uint8_t>> head = CompactHead(compact);
    auto headAlone = [&](std::int16_t status) {
        out.Size(head->size());
        out.Put(0, *head);
        return status;
    };
    if ((flags & KRX_EXPAND_HEAD_ONLY) != 0) {
        if (head) return headAlone(KRX_OK);
        return IsCompact(compact) ? KRX_BAD_VERSION : KRX_INVALID_KRX;
    }
    // The version check reads only the header: a file without a body
    // still tells it that this OLD is not the one, and what NEW would be.
    const bool headInstead = (flags & KRX_EXPAND_HEAD_IF_NOT_OLD) != 0 && head;
    const auto old =
        oldPath != nullptr ? ReadFileBytes(oldPath) : std::optional(std::vector<std::uint8_t>());
    if (!old) {
        return headInstead ? headAlone(KRX_CANT_OPEN_OLD) : std::int16_t{KRX_CANT_OPEN_OLD};
    }
    // ExpandPatch gives out nothing before it has proven OLD.
    const std::int16_t status = ExpandPatch(*old, compact, out);
    if (status == KRX_INCORRECT_OLD && headInstead) return headAlone(status);
    return status;
}

// The caller's buffer. Nothing is written into it unless the whole file
// fits, so a buffer too small is left as it was.
class BufferSink final : public KrxFileSink {
  public:
    BufferSink(void* out, std::size_t capacity)
        : out_(static_cast<std::uint8_t*>(out)), capacity_(capacity) {}
    void Size(std::uint64_t size) override { size_ = size; }
    void Put(std::uint64_t at, ByteSpan bytes) override {
        if (Fits() && !bytes.empty()) std::memcpy(out_ + at, bytes.data(), bytes.size());
    }
    bool Fits() const { return size_ <= capacity_; }
    std::size_t Length() const { return static_cast<std::size_t>(size_); }

  private:
    std::uint8_t* out_;
    std::size_t capacity_;
    std::uint64_t size_ = 0;
};

// A file written through an AtomicFile, each piece at its offset: the
// body's two areas are made side by side.
class FileSink final : public KrxFileSink {
  public:
    explicit FileSink(const char* path) : file_(path) {}
    void Size(std::uint64_t) override {}
    void Put(std::uint64_t at, ByteSpan bytes) override { file_.WriteAt(at, bytes); }
    // Gives the file its final mode and name. KRX_OK or KRX_CANT_CREATE_NEW.
    std::int16_t Commit() {
        return file_.SetMode(CreationMode()) && file_.Commit() ? KRX_OK : KRX_CANT_CREATE_NEW;
    }

  private:
    AtomicFile file_;
};

bool Written(std::int16_t status, std::uint32_t flags) {
    return status == KRX_OK || ((flags & KRX_EXPAND_HEAD_IF_NOT_OLD) != 0 &&
                                (status == KRX_CANT_OPEN_OLD || status == KRX_INCORRECT_OLD));
}

}  // namespace
}  // namespace krx

extern "C" int16_t KRX_CompactPatch(const char* oldPath, const char* krxPath,
                                    const char* compactPath) {
    return krx::Guarded([&] { return krx::Compact(oldPath, krxPath, compactPath); });
}

extern "C" int16_t KRX_ExpandPatch(const char* oldPath, const char* compactPath,
                                   const char* krxPath, uint32_t flags) {
    return krx::Guarded([&]() -> std::int16_t {
        if (krx::SameFile(krxPath, compactPath) ||
            (oldPath != nullptr && krx::SameFile(krxPath, oldPath))) {
            return KRX_SAME_FILE;
        }
        const auto compact = krx::ReadFileBytes(compactPath);
        if (!compact) return KRX_CANT_OPEN_KRX;
        // Written as it is expanded: a KRX file of any size takes no more
        // memory than its expansion's decoders.
        krx::FileSink out(krxPath);
        const std::int16_t status = krx::Expand(oldPath, *compact, flags, out);
        if (!krx::Written(status, flags)) return status;
        const std::int16_t written = out.Commit();
        return written == KRX_OK ? status : written;
    });
}

extern "C" int16_t KRX_ExpandPatchToMemory(const char* oldPath, const void* data, size_t size,
                                           void* out, size_t capacity, size_t* length,
                                           uint32_t flags) {
    const std::span<const std::uint8_t> compact(static_cast<const std::uint8_t*>(data), size);
    return krx::Guarded([&]() -> std::int16_t {
        krx::BufferSink sink(out, capacity);
        const std::int16_t status = krx::Expand(oldPath, compact, flags, sink);
        if (!krx::Written(status, flags)) return status;
        if (!sink.Fits()) return KRX_NO_MEMORY;
        *length = sink.Length();
        return status;
    });
}

extern "C" int KRX_IsCompactPatch(const void* data, size_t size) {
    return krx::IsCompact({static_cast<const std::uint8_t*>(data), size}) ? 1 : 0;
}

extern "C" int16_t KRX_ReadCompactInfo(const void* data, size_t size, KrxCompactInfo* info) {
    const std::span<const std::uint8_t> compact(static_cast<const std::uint8_t*>(data), size);
    if (!krx::IsCompact(compact)) return -1;
    const std::optional<std::uint16_t> version = krx::CompactVersion(compact);
    if (!version) return 0;
    KrxCompactInfo full{};
    full.StructSize = info->StructSize;
    full.Version = *version;
    const std::optional<krx::CompactSummary> summary = krx::SummarizeCompact(compact);
    if (full.Version == krx::kCompactVersion && !summary) return 0;
    if (summary) {
        full.Form = static_cast<std::uint16_t>(summary->form);
        full.KrxSize = summary->krxSize;
        const std::vector<std::uint8_t> head = *krx::CompactHead(compact);
        full.Patch.StructSize = sizeof full.Patch;
        KRX_ReadPatchInfoFromMemory(head.data(), head.size(), &full.Patch);
    }
    std::memcpy(info, &full, std::min<std::size_t>(info->StructSize, sizeof full));
    return full.Version == krx::kCompactVersion ? 1 : -2;
}
