// The free-space check: the volume holding the installation must have more
// free than the product says (5 MiB for the demo's), for the backups and the
// updated files.
#pragma once

#include <cstdint>

#include "os2.h"

// Free bytes of an allocation record, multiplied out in floating point so
// that no product can overflow however large the volume.
double FreeBytes(const FSALLOCATE& alloc);

// 1 when freeBytes is strictly more than minFree, else 0.
int EnoughFreeSpace(double freeBytes, std::uint64_t minFree);

// 1 when the volume holding path has more than minFree bytes free, else 0. A
// volume that cannot be queried is reported and counts as full.
int CheckDiskSpace(const char* path, std::uint64_t minFree);
