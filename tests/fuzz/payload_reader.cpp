// The payload store reader on arbitrary file bytes: the directory, every
// entry it lists, and the proof of the whole file, all read through one
// descriptor as the kit reads its own file. A damaged store or program must
// be refused with a state or an error code, never with a crash, a leak or an
// allocation the file cannot back.
#include <fcntl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "payload_reader.h"
#include "require.h"
#include "scratch_dir.h"
#include "unique_fd.h"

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
bool CheckEntry(int file, const payload::Directory& directory, const payload::Entry& entry) {
    std::vector<std::uint8_t> bytes;
    const APIRET rc = payload::ReadEntry(file, directory, entry, bytes);
    fuzz::Require(rc == NO_ERROR || rc == ERROR_RESOURCE_DATA_INVALID || rc == ERROR_READ_FAULT,
                  "an entry reads as NO_ERROR, ERROR_RESOURCE_DATA_INVALID or ERROR_READ_FAULT");
    // A compact patch's size is that of the KRX file it expands to; its
    // stored bytes are fewer.
    fuzz::Require(rc != NO_ERROR || bytes.size() == entry.storedSize,
                  "an entry read whole has the stored size its directory gives");
    return rc == NO_ERROR;
}

// The proof of the whole file must agree with reading the store piece by
// piece; only the program in front of the store is beyond what those reads
// see.
void CheckWholeFile(int file, const std::string& path, const payload::Directory& directory,
                    bool everyEntryRead) {
    using State = payload::StoreCheck::State;
    const payload::StoreCheck check = payload::VerifyStore(file);
    const bool readWhole = directory.state == payload::Directory::State::Intact && everyEntryRead;
    fuzz::Require(check.state != State::Intact || readWhole,
                  "a store proven intact reads whole piece by piece");
    fuzz::Require(
        !readWhole || check.state == State::Intact || check.state == State::ProgramDamaged,
        "a store that reads whole is intact unless its program is damaged");
    fuzz::Require(
        check.state != State::NoStore || directory.state == payload::Directory::State::Absent,
        "a store that is there is never taken for no store");
    fuzz::Require((check.state == State::NoStore || check.state == State::Intact) ==
                      payload::Describe(check).empty(),
                  "exactly a damaged or unreadable file comes with a reason");
    fuzz::Require(payload::VerifyStore(path).state == check.state,
                  "the file proves the same through its path and its descriptor");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::ScratchDir::Get() / "store";
    fuzz::WriteFile(path, {data, size});
    const krx::Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    fuzz::Require(static_cast<bool>(file), "the input's file opens");

    const payload::Directory directory = payload::ReadDirectory(file.get());
    CheckDirectory(directory);
    bool everyEntryRead = true;
    for (const payload::Entry& entry : directory.entries) {
        everyEntryRead = CheckEntry(file.get(), directory, entry) && everyEntryRead;
    }
    CheckWholeFile(file.get(), path, directory, everyEntryRead);
    return 0;
}
