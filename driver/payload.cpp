#include <memory>

#include "kit.h"
#include "log.h"
#include "payload.h"
#include "tables.h"
#include "write_file.h"

namespace {

struct ResourceRelease {
    void operator()(void* bytes) const { DosFreeResource(bytes); }
};

// A truncated patch or script must not pass for a good one: the bytes are
// written whole or not at all.
int WriteFile(const char* path, const void* bytes, ULONG size) {
    const int error = WriteWholeFile(path, bytes, size);
    if (error == 0) return 1;
    if (FailedWhileWriting(error)) {
        LogPrintf("\nFatal error.  Can't write '%s'.\n%s", path, WriteFailureReason(error));
    } else {
        LogPrintf("\nFatal error.  Can't open '%s' for writing.\n", path);
    }
    return 0;
}

}  // namespace

int ExportResource(std::int32_t id, const char* path, std::int32_t* notFound) {
    *notFound = 0;
    ULONG size = 0;
    if (DosQueryResourceSize(KitModule, PayloadResourceType, static_cast<ULONG>(id), &size) !=
        NO_ERROR) {
        *notFound = 1;
        return 0;
    }
    PVOID bytes = nullptr;
    if (DosGetResource(KitModule, PayloadResourceType, static_cast<ULONG>(id), &bytes) !=
        NO_ERROR) {
        LogPrintf("\nFatal error.  Can't get resource %ld for export.\n", static_cast<long>(id));
        return 0;
    }
    const std::unique_ptr<void, ResourceRelease> release(bytes);
    return WriteFile(path, bytes, size);
}
