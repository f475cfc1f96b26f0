// A description of a product: a small TOML file that tells trevik-pack what a
// kit updates. Its keys are documented in docs/kit.md ("Describing a
// product"); the kit never reads TOML, only the record trevik-pack makes of
// it (product.h).
#pragma once

#include <filesystem>

#include "kit_store.h"
#include "product.h"

namespace pack {

struct Description {
    product::Product product;
    bool listsFiles = false;     // `files` given; else every file that differs between the trees
    bool setsFreeSpace = false;  // `free-space` given; else what the run will write, and a margin
    bool keepModes = false;      // `keep-modes`: files keep their installed permission bits
};

// Reads the description at path. False with the problem: a file that cannot
// be read or is not TOML, a key missing or of the wrong type, a key this
// version does not know (a misspelled optional key would otherwise be
// silently left out).
bool ReadDescription(const std::filesystem::path& path, Description& description, Problem& problem);

// Gives the files of the lists their resources: target r that a patch makes
// carries it as 1000 + r (any other needs none), script n its content as
// 3000 + n (or, for a product of more than 2,000 files, as the first id
// after the targets').
void NumberFiles(product::Product& product);

}  // namespace pack
