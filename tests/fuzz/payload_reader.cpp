// The payload store reader on arbitrary file bytes: the directory, every
// entry it lists, and the whole-store check. A damaged store must be refused with a state or an
// error code, never with a crash, a leak or an allocation the file cannot back.
#include <cstdint>
#include <string>
#include <vector>

#include "payload_reader.h"
#include "require.h"
#include "scratch_dir.h"

namespace {

void CheckDirectory(const payload::Directory& directory) {
    fuzz::Require(directory.state == payload::Directory::State::Intact || directory.entries.empty(),
                  "only an intact store lists entries");
    for (const payload::Entry& entry : directory.entries) {
        fuzz::Require(directory.Find(entry.type, entry.id) != nullptr,
                      "every listed entry is found by its type and id");
    }
}

// True when the entry was read whole.
bool CheckEntry(const std::string& path, const payload::Directory& directory,
                const payload::Entry& entry) {
    std::vector<std::uint8_t> bytes;
    const APIRET rc = payload::ReadEntry(path, directory, entry, bytes);
    fuzz::Require(rc == NO_ERROR || rc == ERROR_RESOURCE_DATA_INVALID || rc == ERROR_READ_FAULT,
                  "an entry reads as NO_ERROR, ERROR_RESOURCE_DATA_INVALID or ERROR_READ_FAULT");
    fuzz::Require(rc != NO_ERROR || bytes.size() == entry.size,
                  "an entry read whole has the size its directory gives");
    return rc == NO_ERROR;
}

// The whole-store check must agree with reading the store piece by piece.
void CheckWholeStore(const std::string& path, const payload::Directory& directory,
                     bool everyEntryRead) {
    using State = payload::StoreCheck::State;
    const payload::StoreCheck check = payload::VerifyStore(path);
    const bool intact = directory.state == payload::Directory::State::Intact && everyEntryRead;
    fuzz::Require((check.state == State::Intact) == intact,
                  "a store is intact exactly when its directory and every entry read whole");
    fuzz::Require(
        check.state != State::NoStore || directory.state == payload::Directory::State::Absent,
        "a store that is there is never taken for no store");
    fuzz::Require((check.state == State::Damaged || check.state == State::Unreadable) ==
                      !check.reason.empty(),
                  "exactly a damaged or unreadable store comes with a reason");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::ScratchDir::Get() / "store";
    fuzz::WriteFile(path, {data, size});

    const payload::Directory directory = payload::ReadDirectory(path);
    CheckDirectory(directory);
    bool everyEntryRead = true;
    for (const payload::Entry& entry : directory.entries) {
        everyEntryRead = CheckEntry(path, directory, entry) && everyEntryRead;
    }
    CheckWholeStore(path, directory, everyEntryRead);
    return 0;
}
