/*
 * Inspects and changes the entries along a target's path under a root directory. Holds compares
 * what a path holds with what a product entry expects. ForEachDirectory walks the parent
 * directories from shallowest to deepest, and MakeDirectories and CheckWay both use it.
 * RemoveEmptyDirectories walks the same prefixes in the opposite order.
 */
#include "entries.h"

#include <cstring>

#include "krx.h"
#include "paths.h"

namespace {

ULONG KindAt(const char* path) {
    ULONG kind = PATHKIND_NOTHING;
    // A query that fails yields PATHKIND_OTHER, so an unreadable path counts as neither missing
    // nor a directory.
    return DosQueryPathKind(path, &kind) == NO_ERROR ? kind : PATHKIND_OTHER;
}

// Calls visit with "<root>/<the first n characters of name>" for each
// directory on the way to name, the shallowest first.
template <typename Visit>
void ForEachDirectory(const char* root, const char* name, Visit visit) {
    for (const char* slash = std::strchr(name, '/'); slash != nullptr;
         slash = std::strchr(slash + 1, '/')) {
        PathBuffer directory;
        if (!FormatPath(directory, "%s/%.*s", root, static_cast<int>(slash - name), name)) return;
        if (!visit(directory)) return;
    }
}

}  // namespace

bool Holds(const char* path, product::Entry entry, const std::string& link, std::uint32_t crc) {
    const ULONG kind = KindAt(path);
    switch (entry) {
        case product::Entry::kNothing:
            return kind == PATHKIND_NOTHING;
        case product::Entry::kFile:
            return kind == PATHKIND_FILE && KRX_FileCrc(path) == crc;
        case product::Entry::kLink: {
            PathBuffer target;
            return kind == PATHKIND_LINK && DosQueryLink(path, target, kPathSize) == NO_ERROR &&
                   link == target;
        }
        case product::Entry::kDirectory:
            return kind == PATHKIND_DIRECTORY;
    }
    return false;
}

APIRET MakeDirectory(const char* path) {
    const APIRET error = DosCreateDir(path, nullptr);
    // A failed create still succeeds when a directory now stands at path, so an existing directory
    // is not an error.
    return error != NO_ERROR && KindAt(path) == PATHKIND_DIRECTORY ? APIRET{NO_ERROR} : error;
}

void MakeDirectories(const char* root, const char* name) {
    ForEachDirectory(root, name, [](const char* directory) {
        MakeDirectory(directory);
        return true;
    });
}

void RemoveEmptyDirectories(const char* root, const char* name) {
    // For "a/b/c" this tries root/a/b and then root/a. It stops at the first directory that cannot
    // be removed, so every shallower one is kept as well.
    for (std::size_t end = std::strlen(name); end > 0;) {
        while (end > 0 && name[end - 1] != '/') --end;
        if (end == 0) return;
        --end;
        PathBuffer directory;
        if (!FormatPath(directory, "%s/%.*s", root, static_cast<int>(end), name) ||
            DosDeleteDir(directory) != NO_ERROR) {
            return;
        }
    }
}

Way CheckWay(const KitRun& run, const char* name) {
    Way way;
    ForEachDirectory(run.InstallDir, name, [&](const char* directory) {
        const ULONG kind = KindAt(directory);
        // A missing directory ends the walk with the fault still kSound, because nothing below it
        // exists to be reached through a link.
        if (kind == PATHKIND_NOTHING) return false;
        if (kind != PATHKIND_DIRECTORY) {
            way.fault = Way::kNotDirectory;
        } else if (DosQueryTrust(directory, way.owner, sizeof way.owner) != NO_ERROR) {
            way.fault = Way::kStranger;
        } else {
            return true;
        }
        std::strcpy(way.directory, directory);
        return false;
    });
    return way;
}
