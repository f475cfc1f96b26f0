/*
 * Copies a file over its installed path; if the copy fails, it replaces the module there instead.
 */
#include "place_file.h"

Placement PlaceFile(const char* from, const char* to) {
    if (DosCopy(from, to, DCPY_EXISTING) == NO_ERROR) return {"OK\n", NO_ERROR};
    const APIRET replaced = DosReplaceModule(to, from, nullptr);
    if (replaced == NO_ERROR) return {"Replaced\n", NO_ERROR};
    return {nullptr, replaced};
}
