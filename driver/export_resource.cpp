#include <cstdio>
#include <memory>

#include "kit.h"
#include "log.h"
#include "payload.h"
#include "stdio_file.h"

namespace {

struct ResourceRelease {
    void operator()(void* bytes) const { DosFreeResource(bytes); }
};

// Writes the bytes and proves that they reached the file: a short write or a
// failed close (a full disk shows up there) is a failure, since a truncated
// patch or script must not pass for a good one.
int WriteFile(const char* path, const void* bytes, ULONG size) {
    StdioFile file(std::fopen(path, "wb"));
    if (!file) {
        LogPrintf("\nFatal error.  Can't open '%s' for writing.\n", path);
        return 0;
    }
    if (!WriteAllAndClose(std::move(file), bytes, size)) {
        LogPrintf("\nFatal error.  Can't write '%s'.\n", path);
        return 0;
    }
    return 1;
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
