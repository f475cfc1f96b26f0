// The two files the kit reads and writes for itself beside the OS/2
// services: its log, and the mark of an install under way. Both lie in the
// installation, where another user may have put something in their place.
#pragma once

#include <cstddef>
#include <string>

#include "os2.h"
#include "stdio_file.h"

// Opens path for appending, creating it when missing. Null, and nothing
// written, unless it is a regular file with one link owned by root or the
// kit's user: not a symbolic link, a FIFO or a hard link to another file.
StdioFile OpenForAppend(const char* path);

// Reads the whole regular file at path, of at most limit bytes, without
// following a link there. NO_ERROR; ERROR_FILE_NOT_FOUND when it does not
// exist; ERROR_BAD_LENGTH for a larger file or anything but a regular file.
APIRET ReadSmallFile(const char* path, std::size_t limit, std::string& content);

// Writes size bytes as the whole content of path, under a temporary name
// renamed into place, so that path never holds half of them. Returns
// NO_ERROR, or the error of the failing step (the file at path is then as
// it was). A file that nothing reads after a crash, because the next run
// writes it again before reading it, is written without waiting for the
// disk (durable false). Inside the trusted tree the file is made writable
// by its owner alone, so that it passes the kit's own check on the next run.
APIRET WriteWholeFile(const char* path, const void* bytes, std::size_t size, bool durable);

// Whether path leads to a regular file (a link there counts by what it leads
// to). The kit reads the content of nothing else: a FIFO in a file's place
// could hold it for good.
bool IsRegularFile(const char* path);
