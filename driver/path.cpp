/*
 * Formats paths into the kit's fixed buffers, refusing rather than truncating, and checks whether
 * a path exists.
 */
#include "path.h"

#include <cstring>
#include <string>

#include "text_format.h"

bool FormatPath(PathBuffer& out, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string path = FormatTextV(format, args);
    va_end(args);
    // Clears out first, so a refused path leaves it empty.
    out[0] = '\0';
    if (path.size() >= kPathSize) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

bool PathExists(const char* path) {
    FILESTATUS3 status{};
    return DosQueryPathInfo(path, FIL_STANDARD, &status, sizeof status) == NO_ERROR;
}
