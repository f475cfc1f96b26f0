// The resource services over the payload store. A resource handed out by
// DosGetResource is a copy of its bytes, held here until DosFreeResource.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "module_table.h"
#include "os2.h"
#include "payload_reader.h"
#include "program_image.h"
#include "unique_fd.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The resources handed out and not yet freed: the kit holds one or two at a
// time, so a list serves, and the kit carries no tree code for it.
std::vector<std::unique_ptr<Bytes>>& Handed() {
    static std::vector<std::unique_ptr<Bytes>> handed;
    return handed;
}

// A module's file for one call: the descriptor kept for the process's own
// executable, so that its path is never resolved again, or else the
// module's path opened for this call alone. Get() is -1 when it cannot be
// opened, which every read then reports.
class ModuleFile {
  public:
    explicit ModuleFile(HMODULE handle)
        : path_(platform::ModulePath(handle)),
          kept_(platform::ModuleDescriptor(handle)),
          opened_(path_ != nullptr && kept_ < 0 ? open(path_->c_str(), O_RDONLY | O_CLOEXEC) : -1) {
    }
    bool Known() const { return path_ != nullptr; }
    int Get() const { return kept_ >= 0 ? kept_ : opened_.get(); }

  private:
    const std::string* path_;
    int kept_;
    krx::Fd opened_;
};

}  // namespace

extern "C" APIRET DosQueryResourceSize(HMODULE hmod, ULONG idt, ULONG idn, ULONG* pulsize) {
    const ModuleFile file(hmod);
    if (!file.Known()) return ERROR_INVALID_HANDLE;
    const payload::Directory directory = payload::ReadDirectory(file.Get());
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
    // The directory and the entry through one opening of the file.
    const ModuleFile file(hmod);
    if (!file.Known()) return ERROR_INVALID_HANDLE;
    if (file.Get() < 0) return ERROR_READ_FAULT;
    const payload::Directory directory = payload::ReadDirectory(file.Get());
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
    const APIRET rc = payload::ReadEntry(file.Get(), directory, *entry, *bytes);
    if (rc != NO_ERROR) return rc;
    // An empty resource still needs an address of its own to be freed by.
    if (bytes->empty()) bytes->reserve(1);
    *ppb = bytes->data();
    Handed().push_back(std::move(bytes));
    return NO_ERROR;
}

extern "C" APIRET DosFreeResource(PVOID pb) {
    std::vector<std::unique_ptr<Bytes>>& handed = Handed();
    for (auto held = handed.begin(); held != handed.end(); ++held) {
        if ((*held)->data() == pb) {
            handed.erase(held);
            return NO_ERROR;
        }
    }
    return ERROR_INVALID_PARAMETER;
}

extern "C" APIRET DosVerifyResources(HMODULE hmod) {
    const ModuleFile file(hmod);
    if (!file.Known()) return ERROR_INVALID_HANDLE;
    switch (payload::VerifyStore(file.Get()).state) {
        case payload::StoreCheck::State::NoStore:
        case payload::StoreCheck::State::Intact:
            return NO_ERROR;
        case payload::StoreCheck::State::Unreadable:
            return ERROR_READ_FAULT;
        case payload::StoreCheck::State::ProgramDamaged:
            return ERROR_BAD_EXE_FORMAT;
        case payload::StoreCheck::State::Damaged:
            break;
    }
    return ERROR_RESOURCE_DATA_INVALID;
}

extern "C" APIRET DosReadPayloadHead(HMODULE hmod, ULONG at, PVOID pb, ULONG cb, ULONG* pcbActual) {
    *pcbActual = 0;
    const ModuleFile file(hmod);
    if (!file.Known()) return ERROR_INVALID_HANDLE;
    // The ELF header and the program headers that follow it tell where the
    // image ends; they lie in the file's first bytes.
    std::vector<std::uint8_t> head(4096);
    const ssize_t got = pread(file.Get(), head.data(), head.size(), 0);
    if (got < 0) return ERROR_READ_FAULT;
    head.resize(static_cast<std::size_t>(got));
    const std::optional<std::uint64_t> imageEnd = payload::ProgramImageEnd(head);
    if (!imageEnd || *imageEnd > static_cast<std::uint64_t>(INT64_MAX) - at)
        return ERROR_BAD_EXE_FORMAT;
    const ssize_t read = pread(file.Get(), pb, cb, static_cast<off_t>(*imageEnd + at));
    if (read < 0) return ERROR_READ_FAULT;
    *pcbActual = static_cast<ULONG>(read);
    return NO_ERROR;
}
