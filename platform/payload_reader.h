// Reading a payload store out of a module file (layout in payload_store.h).
#pragma once

#include <cstdint>
#include <cstdio>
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

// The store's directory, from the module file at path or open as file.
Directory ReadDirectory(const std::string& path);
Directory ReadDirectory(std::FILE* file);

// The stored bytes of one entry, proven by their checksum, from the module
// file at path or open as file. NO_ERROR, or ERROR_RESOURCE_DATA_INVALID for
// bytes that are out of bounds, of an unknown encoding or do not match, or
// ERROR_READ_FAULT when the file cannot be read.
APIRET ReadEntry(const std::string& path, const Directory& directory, const Entry& entry,
                 std::vector<std::uint8_t>& bytes);
APIRET ReadEntry(std::FILE* file, const Directory& directory, const Entry& entry,
                 std::vector<std::uint8_t>& bytes);

// What a check of a whole store found.
struct StoreCheck {
    enum class State {
        NoStore,     // a program that carries nothing: nothing follows its image
        Damaged,     // a store, or what is left of one, that does not hold together
        Unreadable,  // the file could not be read
        Intact
    };
    State state = State::NoStore;
    std::string reason;  // for Damaged and Unreadable: what is wrong, in a few words
};

// Proves a kit's whole store before anything relies on it: the trailer, the
// directory, and every entry's bounds, encoding and checksum. A program
// followed by bytes but no trailer is a store cut short (a truncated
// download), not a program without one.
StoreCheck VerifyStore(const std::string& path);

}  // namespace payload
