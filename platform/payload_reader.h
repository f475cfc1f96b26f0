// Reading a payload store out of a module file (layout in payload_store.h).
// Every read names its offset on a descriptor the caller holds (pread): the
// kit proves and reads its own file through the one descriptor it opened at
// start, never through a path, which may name another file by then.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os2.h"
#include "payload_store.h"

namespace payload {

struct Directory {
    enum class State {
        Absent,      // no store: a program that carries nothing
        Damaged,     // a store whose trailer or directory does not hold together
        Unreadable,  // the file could not be read at all
        Intact
    };
    State state = State::Absent;
    Trailer trailer;
    std::vector<Entry> entries;

    const Entry* Find(std::uint32_t type, std::uint32_t id) const;
};

// The store's directory, from the module file open as file.
Directory ReadDirectory(int file);

// The stored bytes of one entry, proven by their checksum, from the module
// file open as file. NO_ERROR, or ERROR_RESOURCE_DATA_INVALID for bytes that
// are out of bounds, of an unknown encoding or do not match, or
// ERROR_READ_FAULT when the file cannot be read.
APIRET ReadEntry(int file, const Directory& directory, const Entry& entry,
                 std::vector<std::uint8_t>& bytes);

// What a check of a whole kit file found.
struct StoreCheck {
    enum class State {
        NoStore,         // a program that carries nothing: nothing follows its image
        ProgramDamaged,  // the program in front of the store is cut short or altered
        Damaged,         // a store, or what is left of one, that does not hold together
        Unreadable,      // the file could not be read
        Intact
    };
    State state = State::NoStore;
    // Unless NoStore or Intact: what is wrong, in a few words. A fixed text,
    // so that the kit, which needs only the state, builds no message.
    const char* reason = "";
    std::optional<Entry> entry;  // the damaged entry, when that is what is wrong
};

// The reason for a message, the damaged entry named ("resource 1000 of
// type 256 is damaged").
std::string Describe(const StoreCheck& check);

// Proves a kit's whole file before anything relies on it, from one read of
// all of it: the program by its checksum and its ELF image's end, the
// trailer, the directory, and every entry's bounds, encoding and checksum. A
// file that ends inside its program's image is a program cut short; a
// program followed by bytes but no trailer is a store cut short (a truncated
// download), not a program without one.
StoreCheck VerifyStore(int file);

// The same for a module file named by its path, opened for the one call:
// for tools, which read files that hold still.
Directory ReadDirectory(const std::string& path);
APIRET ReadEntry(const std::string& path, const Directory& directory, const Entry& entry,
                 std::vector<std::uint8_t>& bytes);
StoreCheck VerifyStore(const std::string& path);

}  // namespace payload
