// The resource services over the payload store. A resource handed out by
// DosGetResource is a copy of its bytes, held here until DosFreeResource.
#include <map>
#include <memory>
#include <vector>

#include "module_table.h"
#include "os2.h"
#include "payload_reader.h"
#include "stdio_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::map<const void*, std::unique_ptr<Bytes>>& Handed() {
    static std::map<const void*, std::unique_ptr<Bytes>> handed;
    return handed;
}

}  // namespace

extern "C" APIRET DosQueryResourceSize(HMODULE hmod, ULONG idt, ULONG idn, ULONG* pulsize) {
    const std::string* path = platform::ModulePath(hmod);
    if (path == nullptr) return ERROR_INVALID_HANDLE;
    const payload::Directory directory = payload::ReadDirectory(*path);
    if (directory.state == payload::Directory::State::Absent) return ERROR_RESOURCE_NOT_FOUND;
    if (directory.state != payload::Directory::State::Intact) {
        // A store that cannot be read might list the resource; claim it, so
        // that DosGetResource reports the damage.
        *pulsize = 0;
        return NO_ERROR;
    }
    const payload::Entry* entry = directory.Find(idt, idn);
    if (entry == nullptr) return ERROR_RESOURCE_NOT_FOUND;
    // The size of the bytes DosGetResource hands out: the stored ones. A
    // resource must fit the ULONG that reports its size.
    if (entry->storedSize > 0xFFFFFFFFu) return ERROR_RESOURCE_DATA_INVALID;
    *pulsize = static_cast<ULONG>(entry->storedSize);
    return NO_ERROR;
}

extern "C" APIRET DosGetResource(HMODULE hmod, ULONG idt, ULONG idn, PVOID* ppb) {
    const std::string* path = platform::ModulePath(hmod);
    if (path == nullptr) return ERROR_INVALID_HANDLE;
    // The directory and the entry through one opening of the file.
    const StdioFile file(std::fopen(path->c_str(), "rb"));
    if (!file) return ERROR_READ_FAULT;
    const payload::Directory directory = payload::ReadDirectory(file.get());
    switch (directory.state) {
        case payload::Directory::State::Absent:
            return ERROR_RESOURCE_NOT_FOUND;
        case payload::Directory::State::Damaged:
            return ERROR_RESOURCE_DATA_INVALID;
        case payload::Directory::State::Unreadable:
            return ERROR_READ_FAULT;
        case payload::Directory::State::Intact:
            break;
    }
    const payload::Entry* entry = directory.Find(idt, idn);
    if (entry == nullptr) return ERROR_RESOURCE_NOT_FOUND;
    auto bytes = std::make_unique<Bytes>();
    const APIRET rc = payload::ReadEntry(file.get(), directory, *entry, *bytes);
    if (rc != NO_ERROR) return rc;
    // An empty resource still needs an address of its own to be freed by.
    if (bytes->empty()) bytes->reserve(1);
    void* data = bytes->data();
    Handed().emplace(data, std::move(bytes));
    *ppb = data;
    return NO_ERROR;
}

extern "C" APIRET DosFreeResource(PVOID pb) {
    return Handed().erase(pb) == 1 ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

extern "C" APIRET DosVerifyResources(HMODULE hmod) {
    const std::string* path = platform::ModulePath(hmod);
    if (path == nullptr) return ERROR_INVALID_HANDLE;
    switch (payload::VerifyStore(*path).state) {
        case payload::StoreCheck::State::NoStore:
        case payload::StoreCheck::State::Intact:
            return NO_ERROR;
        case payload::StoreCheck::State::Unreadable:
            return ERROR_READ_FAULT;
        case payload::StoreCheck::State::Damaged:
            break;
    }
    return ERROR_RESOURCE_DATA_INVALID;
}
