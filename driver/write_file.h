// Files the kit creates: exported patches and scripts, the install mark and
// the fallback batch file. Each appears under its name only when whole, so
// a run that is killed or finds the disk full never leaves half of one, and
// none is ever written through a symbolic link planted at its name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os2.h"

// Writes size bytes as the whole content of path. Returns 0, or the errno
// value of the failure (the file at path is then as it was). A file that
// nothing reads after a crash, because the next run writes it again before
// reading it, is written without waiting for the disk (durable false).
int WriteWholeFile(const char* path, const void* bytes, std::size_t size, bool durable = true);

// The files that a phase writes while one is in scope are made to last
// together (DosBeginWriteBatch): one wait for the disk serves them all.
class WriteBatch {
  public:
    WriteBatch() { DosBeginWriteBatch(); }
    ~WriteBatch() { DosEndWriteBatch(); }
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;
};

// Applies the KRX patch to oldPath and puts the rebuilt file at newPath the
// same way: the engine writes it under a private name, and it takes its place
// only once the engine has proven it. Returns the engine's status, or
// KRX_CANT_CREATE_NEW when the file could not be made or put in place.
std::int16_t PatchFileWhole(const char* patch, const char* oldPath, const char* newPath);

// True when the failure came while the bytes were being written or flushed
// (a full disk, an I/O error), false when the file could not be made at all.
bool FailedWhileWriting(int error);

// The kit's line for a failed write, or "" when the reason needs no line of
// its own: a full disk is named as such, since freeing space is the remedy.
const char* WriteFailureReason(int error);
