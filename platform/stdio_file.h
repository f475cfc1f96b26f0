// A C stdio stream owned by RAII, shared by the driver, the platform and the
// tools, and the write that proves its bytes reached the file.
#pragma once

#include <cstdio>
#include <memory>

struct StdioCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using StdioFile = std::unique_ptr<std::FILE, StdioCloser>;

// Writes all size bytes and closes the stream. False when the write came
// short or the close failed: a full disk often shows only at the close.
inline bool WriteAllAndClose(StdioFile file, const void* bytes, std::size_t size) {
    const bool written = std::fwrite(bytes, 1, size, file.get()) == size;
    return std::fclose(file.release()) == 0 && written;
}

// Opens path for appending, creating it when missing, but never through a
// symbolic link: null when path is a link or cannot be opened.
StdioFile OpenForAppend(const char* path);
