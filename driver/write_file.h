// What the phases need of the files they write beyond the OS/2 services:
// one wait for the disk per directory and phase, and the words for a write
// that failed.
#pragma once

#include "os2.h"

// While one is in scope, the files a phase puts in place reach the disk each
// before its name does, as always, and their directories once, at Flush()
// or when the scope ends (DosDeferDirectoryFlush).
class DirectoryFlush {
  public:
    DirectoryFlush() { DosDeferDirectoryFlush(); }
    ~DirectoryFlush() { Flush(); }
    DirectoryFlush(const DirectoryFlush&) = delete;
    DirectoryFlush& operator=(const DirectoryFlush&) = delete;

    // NO_ERROR once every directory written in the scope is on disk.
    APIRET Flush() {
        if (flushed_) return NO_ERROR;
        flushed_ = true;
        return DosFlushDirectories();
    }

  private:
    bool flushed_ = false;
};

// True when the failure came while the bytes were being written or flushed
// (a full disk, an I/O error), false when the file could not be made at all.
bool FailedWhileWriting(APIRET error);

// The kit's line for a failed write, or "" when the reason needs no line of
// its own: a full disk is named as such, since freeing space is the remedy.
const char* WriteFailureReason(APIRET error);
