// The files the phases write and put in place, beyond the OS/2 services:
// a new file at an installed path while the product may be running, one
// look at the modules in use and one wait for the disk per directory and
// phase, and the words for a write that failed.
#pragma once

#include "os2.h"

struct Placement {
    const char* outcome;  // "OK\n" or "Replaced\n"; nullptr when neither worked
    APIRET replaceError;  // the module replacement's result when neither worked
};

// Copies from over to; when the copy is refused (the file is a module in use,
// or read-only), replaces the module at to with from instead.
Placement PlaceFile(const char* from, const char* to);

// Makes path an ordinary file: not read-only, hidden or system. Returns the
// result of setting the attributes; callers do not need it.
APIRET ClearFileAttributes(const char* path);

// A phase that places many files holds, for as long as it runs, the one look
// at which modules running processes use, instead of one look per file.
class ModuleUseSnapshot {
  public:
    ModuleUseSnapshot() { DosRememberModuleUse(); }
    ~ModuleUseSnapshot() { DosForgetModuleUse(); }
    ModuleUseSnapshot(const ModuleUseSnapshot&) = delete;
    ModuleUseSnapshot& operator=(const ModuleUseSnapshot&) = delete;
};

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
