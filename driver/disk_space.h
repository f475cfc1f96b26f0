// The free-space check: the volume holding the installation must have more
// than 5 MiB free, for the backups and the updated files.
#pragma once

#include "os2.h"

inline constexpr double MinFreeBytes = 5242880.0;

// Free bytes of an allocation record, multiplied out in floating point so
// that no product can overflow however large the volume.
double FreeBytes(const FSALLOCATE& alloc);

// 1 when freeBytes is strictly more than MinFreeBytes, else 0.
int EnoughFreeSpace(double freeBytes);

// 1 when the volume holding path has room, else 0. A volume that cannot be
// queried is reported and counts as full.
int CheckDiskSpace(const char* path);
