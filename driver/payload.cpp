#include "payload.h"

#include <krx.h>

#include <memory>
#include <new>
#include <vector>

#include "files.h"
#include "kit_files.h"
#include "log.h"

namespace {

struct ResourceRelease {
    void operator()(void* bytes) const { DosFreeResource(bytes); }
};

// A resource's bytes, held until the object goes.
struct HeldResource {
    std::unique_ptr<void, ResourceRelease> bytes;
    ULONG size = 0;
};

// 1 with the resource held; 0 as ExportResource says.
int GetResource(HMODULE kit, std::int32_t id, HeldResource& resource, std::int32_t* notFound) {
    *notFound = 0;
    if (DosQueryResourceSize(kit, PayloadResourceType, static_cast<ULONG>(id), &resource.size) !=
        NO_ERROR) {
        *notFound = 1;
        return 0;
    }
    PVOID bytes = nullptr;
    if (DosGetResource(kit, PayloadResourceType, static_cast<ULONG>(id), &bytes) != NO_ERROR) {
        LogPrintf("\nFatal error.  Can't get resource %ld for export.\n", static_cast<long>(id));
        return 0;
    }
    resource.bytes.reset(bytes);
    return 1;
}

// A truncated patch or script must not pass for a good one: the bytes are
// written whole or not at all.
int WriteFile(const char* path, const void* bytes, std::size_t size, bool durable) {
    const APIRET error = WriteWholeFile(path, bytes, size, durable);
    if (error == NO_ERROR) return 1;
    if (FailedWhileWriting(error)) {
        LogPrintf("\nFatal error.  Can't write '%s'.\n%s", path, WriteFailureReason(error));
    } else {
        LogPrintf("\nFatal error.  Can't open '%s' for writing.\n", path);
    }
    return 0;
}

bool ExpandFailed(std::int32_t id, std::int16_t status) {
    LogPrintf("\nFatal error.  Can't expand the patch in resource %ld.\n%s\n",
              static_cast<long>(id), KRX_ErrorText(status));
    return false;
}

// The KRX file that a compact patch stands for, or its header alone when the
// installed file is not the one the patch was made from.
bool Expand(std::int32_t id, const HeldResource& resource, const char* installed,
            std::vector<std::uint8_t>& krxFile) {
    KrxCompactInfo info{};
    info.StructSize = sizeof info;
    const void* bytes = resource.bytes.get();
    if (KRX_ReadCompactInfo(bytes, resource.size, &info) != 1) {
        return ExpandFailed(id, KRX_INVALID_KRX);
    }
    try {
        krxFile.resize(info.KrxSize);
    } catch (const std::bad_alloc&) {
        return ExpandFailed(id, KRX_NO_MEMORY);
    }
    std::size_t length = 0;
    // Only a regular file is read; in place of anything else the patch's
    // header goes out alone, and the version check finds the wrong revision.
    const char* old = installed == nullptr ? nullptr : IsRegularFile(installed) ? installed : "";
    const std::int16_t status =
        KRX_ExpandPatchToMemory(old, bytes, resource.size, krxFile.data(), krxFile.size(), &length,
                                KRX_EXPAND_HEAD_IF_NOT_OLD);
    if (status != KRX_OK && status != KRX_CANT_OPEN_OLD && status != KRX_INCORRECT_OLD) {
        return ExpandFailed(id, status);
    }
    krxFile.resize(length);
    return true;
}

}  // namespace

// The record heads the payload, where trevik-pack puts it, and says how long
// it is: the kit finds it without the store's directory, which may be what
// is damaged.
std::optional<product::Product> LoadProduct(HMODULE kit) {
    std::uint8_t head[product::kHeadSize];
    ULONG got = 0;
    if (DosReadPayloadHead(kit, 0, head, sizeof head, &got) != NO_ERROR || got != sizeof head) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> size = product::RecordSize(head);
    if (!size || *size > 0xFFFFFFFFu) return std::nullopt;
    std::vector<std::uint8_t> record(static_cast<std::size_t>(*size));
    if (DosReadPayloadHead(kit, 0, record.data(), static_cast<ULONG>(record.size()), &got) !=
            NO_ERROR ||
        got != record.size()) {
        return std::nullopt;
    }
    return product::Decode(record);
}

int ExportResource(HMODULE kit, std::int32_t id, const char* path, std::int32_t* notFound,
                   bool durable) {
    HeldResource resource;
    if (GetResource(kit, id, resource, notFound) == 0) return 0;
    return WriteFile(path, resource.bytes.get(), resource.size, durable);
}

int ExportPatch(HMODULE kit, std::int32_t id, const char* path, const char* installed,
                std::int32_t* notFound) {
    HeldResource resource;
    if (GetResource(kit, id, resource, notFound) == 0) return 0;
    if (KRX_IsCompactPatch(resource.bytes.get(), resource.size) == 0) {
        return WriteFile(path, resource.bytes.get(), resource.size, false);
    }
    std::vector<std::uint8_t> krxFile;
    if (!Expand(id, resource, installed, krxFile)) return 0;
    return WriteFile(path, krxFile.data(), krxFile.size(), false);
}

const char* HeaderErrorText(std::int16_t readStatus) {
    switch (readStatus) {
        case 0:
            return KRX_ErrorText(KRX_CANT_OPEN_KRX);
        case -1:
            return KRX_ErrorText(KRX_INVALID_KRX);
        case -2:
            return KRX_ErrorText(KRX_BAD_VERSION);
        default:
            return KRX_ErrorText(readStatus);
    }
}
