// What a target's path holds, as the phases judge and change it: a file, a
// link or a directory of the product, and the directories on the way to it.
#pragma once

#include <cstdint>
#include <string>

#include "kit.h"
#include "product.h"

// Whether path holds exactly the entry: nothing; a regular file with the
// CRC-32 crc; a symbolic link to link; a directory. Nothing is followed.
bool Holds(const char* path, product::Entry entry, const std::string& link, std::uint32_t crc);

// Makes the directory at path unless one is there already: NO_ERROR, or
// the error of making it.
APIRET MakeDirectory(const char* path);

// Makes the directories on the way to name beneath root that are missing
// ("a" and "a/b" for "a/b/c"). A failure is left to the call that needs the
// directory, which reports it.
void MakeDirectories(const char* root, const char* name);

// Removes the directories on the way to name beneath root that are empty,
// deepest first: the work directory's copies of a product's tree.
void RemoveEmptyDirectories(const char* root, const char* name);

// What is wrong with the directories on the way to name in the
// installation, the first that is wrong, and its owner. A row that reached
// the product's file through a link (or a file) would act wherever the link
// points: the file services refuse to follow it, and the kit says why. A
// directory that another user can change could be made to hold something
// else between two of the kit's calls, as the installation itself could.
struct Way {
    enum Fault { kSound, kNotDirectory, kStranger } fault = kSound;
    PathBuffer directory{};
    char owner[64] = {};
};
Way CheckWay(const KitRun& run, const char* name);
