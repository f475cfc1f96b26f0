// Making a patch file: reading OLD and NEW whole, and writing the patch so
// that no reader ever sees half of it. The image goes through an AtomicFile:
// a fresh temporary beside PATCH, synced and renamed over PATCH only once
// every byte is on disk; any failure removes the temporary and leaves PATCH
// as it was.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <new>
#include <system_error>

#include "atomic_file.h"
#include "encoder.h"
#include "file.h"
#include "krx.h"

namespace krx {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxNewSize = std::numeric_limits<std::uint32_t>::max();

// Reads a whole file; false when it cannot be opened or a read fails (a
// directory opens but cannot be read). Stops once more than `limit` bytes
// arrived, leaving the caller to refuse the size.
bool ReadWhole(const fs::path& path, std::uint64_t limit, std::vector<std::uint8_t>& out) {
    File file = File::OpenToRead(path.c_str());
    if (!file) return false;
    out.clear();
    // Sized up front when the size is known, so the buffer is not grown
    // (and briefly held twice) while reading.
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size <= limit) out.reserve(size);
    std::vector<std::uint8_t> chunk(1 << 20);
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get())) {
        out.insert(out.end(), chunk.begin(), chunk.begin() + n);
        if (out.size() > limit) return true;
    }
    return std::ferror(file.get()) == 0;
}

std::uint32_t ClampTime(std::int64_t seconds) {
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::uint32_t>::max()));
}

// NEW's access and modification times, as the header keeps them: whole
// seconds since 1970, clamped to what 32 bits can hold.
void TakeTimes(const fs::path& path, EncodeSettings& settings) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    settings.accessTime = ClampTime(st.st_atime);
    settings.writeTime = ClampTime(st.st_mtime);
}

std::int16_t MakePatch(const fs::path& oldPath, const fs::path& newPath, const fs::path& patchPath,
                       EncodeSettings& settings) {
    if (const std::int16_t status = CheckSettings(settings); status != KRX_MAKE_OK) return status;
    // Refused before reading: the header cannot hold the size of such a NEW.
    std::error_code ec;
    const std::uintmax_t newSize = fs::file_size(newPath, ec);
    if (!ec && newSize > kMaxNewSize) return KRX_MAKE_NEW_TOO_LARGE;
    // Writing the patch over one of its inputs would destroy the very file
    // it was made from.
    if (SameFile(patchPath.c_str(), oldPath.c_str()) ||
        SameFile(patchPath.c_str(), newPath.c_str())) {
        return KRX_MAKE_SAME_FILE;
    }

    // NEW's times are taken before it is read: the read itself may move its
    // access time.
    TakeTimes(newPath, settings);
    std::vector<std::uint8_t> oldData, newData;
    if (!ReadWhole(oldPath, std::numeric_limits<std::uint64_t>::max(), oldData)) {
        return KRX_MAKE_CANT_READ_OLD;
    }
    if (!ReadWhole(newPath, kMaxNewSize, newData)) return KRX_MAKE_CANT_READ_NEW;
    if (newData.size() > kMaxNewSize) return KRX_MAKE_NEW_TOO_LARGE;
    if (settings.name.empty()) settings.name = newPath.filename().string();

    std::vector<std::uint8_t> image;
    const std::int16_t status = EncodePatch(oldData, newData, settings, image);
    if (status != KRX_MAKE_OK) return status;
    // PATCH gets the mode a plain creation would have given it. A full disk
    // is told apart: freeing space is the remedy.
    const int error = WriteFileAtomically(patchPath.string(), image, CreationMode());
    if (error == 0) return KRX_MAKE_OK;
    return error == ENOSPC || error == EDQUOT ? KRX_MAKE_NO_SPACE : KRX_MAKE_CANT_WRITE;
}

}  // namespace

std::int16_t MakePatchFile(const fs::path& oldPath, const fs::path& newPath,
                           const fs::path& patchPath, EncodeSettings settings) {
    try {
        return MakePatch(oldPath, newPath, patchPath, settings);
    } catch (const std::bad_alloc&) {
        return KRX_MAKE_NO_MEMORY;
    } catch (const std::length_error&) {
        return KRX_MAKE_NO_MEMORY;
    }
}

}  // namespace krx

extern "C" int16_t KRX_MakePatch(const char* oldPath, const char* newPath, const char* patchPath,
                                 const KrxMakeOptions* options) {
    // Members past the caller's StructSize would be read from beyond its
    // record; today every member belongs to the first layout, so a record
    // that size or larger is read whole.
    constexpr std::size_t kFirstLayout = offsetof(KrxMakeOptions, ProgressContext) + sizeof(void*);
    if (options && options->StructSize < kFirstLayout) return KRX_MAKE_BAD_OPTIONS;
    const KrxMakeOptions none{};
    const KrxMakeOptions& o = options ? *options : none;
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    krx::EncodeSettings settings;
    settings.blockSize = o.BlockSize == 0 ? 4 : o.BlockSize;
    settings.password = text(o.Password);
    settings.label = text(o.Label);
    settings.comment = text(o.Comment);
    settings.name = text(o.Name);
    if (o.Progress) {
        settings.progress = [fn = o.Progress, ctx = o.ProgressContext](
                                std::uint64_t done, std::uint64_t total) { fn(done, total, ctx); };
    }
    return krx::MakePatchFile(oldPath, newPath, patchPath, std::move(settings));
}

extern "C" const char* KRX_MakeErrorText(int16_t code) {
    switch (code) {
        case KRX_MAKE_OK:
            return "OK";
        case KRX_MAKE_BAD_BLOCK_SIZE:
            return "block size must be 1 to 256";
        case KRX_MAKE_LABEL_TOO_LONG:
            return "label is longer than 255 bytes";
        case KRX_MAKE_NAME_TOO_LONG:
            return "file name is longer than 255 bytes";
        case KRX_MAKE_COMMENT_TOO_LONG:
            return "comment is longer than 2047 bytes";
        case KRX_MAKE_BAD_PASSWORD:
            return "password must be at most 127 bytes and have a CRC-32 other than 0";
        case KRX_MAKE_CANT_READ_OLD:
            return "cannot read OLD file";
        case KRX_MAKE_CANT_READ_NEW:
            return "cannot read NEW file";
        case KRX_MAKE_NEW_TOO_LARGE:
            return "NEW file is too large for a KRX patch (4 GiB or more)";
        case KRX_MAKE_SAME_FILE:
            return "PATCH must not be OLD or NEW";
        case KRX_MAKE_CANT_WRITE:
            return "cannot write PATCH file";
        case KRX_MAKE_NO_SPACE:
            return "no space left on the device for PATCH";
        case KRX_MAKE_NO_MEMORY:
            return "out of memory";
        case KRX_MAKE_VERIFY_FAILED:
            return "internal error: the patch written does not rebuild NEW";
        case KRX_MAKE_BAD_OPTIONS:
            return "options record too small: set StructSize to sizeof(KrxMakeOptions)";
        default:
            return "Internal error!";
    }
}
