#include "tree.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/openat2.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "atomic_file.h"
#include "errors.h"
#include "os2.h"

namespace platform {
namespace {

// The installation, once proved: its path as the kit spells it (every path
// the kit forms starts with it) and its descriptor.
struct Tree {
    std::string path;
    krx::Fd fd;
};

Tree& Trusted() {
    static Tree tree;
    return tree;
}

// The part of path below the tree, or nullptr when path is not inside it.
const char* BelowTree(const char* path) {
    const Tree& tree = Trusted();
    if (!tree.fd || tree.path.empty()) return nullptr;
    if (std::strncmp(path, tree.path.c_str(), tree.path.size()) != 0) return nullptr;
    const char* rest = path + tree.path.size();
    if (*rest != '/' && tree.path.back() != '/') return nullptr;
    while (*rest == '/') ++rest;
    return *rest == '\0' ? nullptr : rest;
}

// Opens the directory of the given length at the start of below, beneath
// the tree's descriptor, following no link and never leaving the tree. The
// kernel does it in one call where it has openat2; elsewhere one component
// at a time.
int OpenBeneath(int tree, const char* below, std::size_t length) {
    char directory[PATH_MAX];
    if (length >= sizeof directory) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(directory, below, length);
    directory[length] = '\0';
    if (length == 0) return fcntl(tree, F_DUPFD_CLOEXEC, 0);
#if defined(__linux__) && defined(SYS_openat2)
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, tree, directory, &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
#endif
    krx::Fd current(fcntl(tree, F_DUPFD_CLOEXEC, 0));
    char* state = nullptr;
    for (char* component = strtok_r(directory, "/", &state); current && component != nullptr;
         component = strtok_r(nullptr, "/", &state)) {
        if (std::strcmp(component, "..") == 0) {
            errno = EXDEV;
            return -1;
        }
        current.reset(
            openat(current.get(), component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current.release();
}

// A directory that others can write is passed only when it is sticky and
// trusted itself, and then what the walk takes from it must be trusted too.
bool PassesThrough(const struct stat& st) {
    return krx::ClosedToOthers(st) || ((st.st_mode & S_ISVTX) != 0 && krx::TrustedOwner(st.st_uid));
}

APIRET Refuse(const char* path, uid_t owner, PCHAR bad, ULONG cbBad, PCHAR name, ULONG cbName) {
    std::snprintf(bad, cbBad, "%s", *path != '\0' ? path : "/");
    std::snprintf(name, cbName, "%s", UserName(owner).c_str());
    return ERROR_ACCESS_DENIED;
}

// The walk's directories from / down, each open with its stat and how much of
// the walk's path names it. Deeper paths than this are refused: the kit's own
// paths are far shorter.
constexpr std::size_t kMaxDepth = 128;

}  // namespace

bool InTree(const char* path) {
    return BelowTree(path) != nullptr;
}

Location Locate(const char* path) {
    Location at;
    const char* below = BelowTree(path);
    const char* base = below != nullptr ? below : path;
    const char* slash = std::strrchr(base, '/');
    at.name = slash != nullptr ? slash + 1 : base;
    const std::size_t length = slash != nullptr ? static_cast<std::size_t>(slash - base) : 0;
    if (below != nullptr) {
        at.directory.reset(OpenBeneath(Trusted().fd.get(), below, length));
    } else {
        const std::string directory = slash == nullptr ? "."
                                      : length == 0    ? "/"
                                                       : std::string(path, length);
        at.directory.reset(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!at.directory) at.error = errno;
    return at;
}

int OpenToRead(const Location& at, struct stat& st) {
    krx::Fd fd(openat(at.directory.get(), at.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd || fstat(fd.get(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EACCES;
        return -1;
    }
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    return fd.release();
}

// /etc/passwd is read directly: the kit is linked statically, where the C
// library's lookup would need modules it cannot load.
std::string UserName(uid_t uid) {
    std::string name = std::to_string(uid);
    std::FILE* passwd = std::fopen("/etc/passwd", "re");
    if (passwd == nullptr) return name;
    char line[1024];
    // name:password:uid:...
    while (std::fgets(line, sizeof line, passwd) != nullptr) {
        char* password = std::strchr(line, ':');
        char* id = password != nullptr ? std::strchr(password + 1, ':') : nullptr;
        char* rest = id != nullptr ? std::strchr(id + 1, ':') : nullptr;
        if (rest == nullptr) continue;
        *password = *rest = '\0';
        if (name == id + 1) {
            name = line;
            break;
        }
    }
    std::fclose(passwd);
    return name;
}

}  // namespace platform

// The walk resolves the path as the system would, link by link, and judges
// every directory it passes through: a link is followed only from a
// directory no other user can change (or, in a sticky one, only a link a
// trusted user made), so whatever names it leads through were set by root
// or by the kit's user.
extern "C" APIRET DosOpenTrustedTree(PCSZ pszDir, PCHAR pszBad, ULONG cbBad, PCHAR pszOwner,
                                     ULONG cbOwner) {
    // What is left to walk, with room for links' targets put in front.
    char rest[2 * PATH_MAX] = "";
    if (*pszDir != '/' && getcwd(rest, PATH_MAX) == nullptr) return platform::FromErrno(errno);
    if (std::strlen(rest) + 1 + std::strlen(pszDir) >= PATH_MAX) return ERROR_FILENAME_EXCED_RANGE;
    std::strcat(std::strcat(rest, "/"), pszDir);
    char named[PATH_MAX] = "";  // the path of the walk's last directory
    krx::Fd fds[platform::kMaxDepth];
    struct stat stats[platform::kMaxDepth];
    std::size_t lengths[platform::kMaxDepth];
    std::size_t depth = 0;  // the index of the walk's last directory
    int links = 0;
    for (bool fromRoot = true;;) {
        if (fromRoot) {
            depth = 0;
            named[0] = '\0';
            fds[0].reset(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!fds[0] || fstat(fds[0].get(), &stats[0]) != 0) return platform::FromErrno(errno);
            lengths[0] = 0;
            fromRoot = false;
        }
        char* component = rest + std::strspn(rest, "/");
        const std::size_t length = std::strcspn(component, "/");
        if (length == 0) break;
        const char after = component[length];
        component[length] = '\0';
        char* next = component + length + (after != '\0' ? 1 : 0);
        if (std::strcmp(component, "..") == 0) {
            if (depth > 0) --depth;
            named[lengths[depth]] = '\0';
        }
        const bool step = std::strcmp(component, ".") != 0 && std::strcmp(component, "..") != 0;
        const int here = fds[depth].get();
        struct stat entry {};
        if (step && !platform::PassesThrough(stats[depth])) {
            return platform::Refuse(named, stats[depth].st_uid, pszBad, cbBad, pszOwner, cbOwner);
        }
        if (step && fstatat(here, component, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            return platform::FromErrno(errno, ERROR_PATH_NOT_FOUND);
        }
        if (step && std::strlen(named) + 1 + length >= PATH_MAX) return ERROR_FILENAME_EXCED_RANGE;
        if (step) std::strcat(std::strcat(named, "/"), component);
        // In a sticky directory others may add names: only a trusted user's
        // entry may be taken from it.
        if (step && !krx::ClosedToOthers(stats[depth]) && !krx::TrustedOwner(entry.st_uid)) {
            return platform::Refuse(named, entry.st_uid, pszBad, cbBad, pszOwner, cbOwner);
        }
        if (step && S_ISLNK(entry.st_mode)) {
            char target[PATH_MAX];
            const ssize_t got = readlinkat(here, component, target, sizeof target - 1);
            if (got <= 0 || ++links > 40 ||
                static_cast<std::size_t>(got) + std::strlen(next) + 2 >= sizeof rest) {
                return ERROR_PATH_NOT_FOUND;
            }
            named[lengths[depth]] = '\0';
            target[got] = '/';
            std::memmove(rest + got + 1, next, std::strlen(next) + 1);
            std::memcpy(rest, target, static_cast<std::size_t>(got) + 1);
            fromRoot = target[0] == '/';
            continue;
        }
        if (step && depth + 1 == platform::kMaxDepth) return ERROR_FILENAME_EXCED_RANGE;
        if (step) {
            fds[depth + 1].reset(
                openat(here, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fds[depth + 1] || fstat(fds[depth + 1].get(), &stats[depth + 1]) != 0) {
                return platform::FromErrno(errno, ERROR_PATH_NOT_FOUND);
            }
            lengths[++depth] = std::strlen(named);
        }
        std::memmove(rest, next, std::strlen(next) + 1);
    }
    if (!krx::ClosedToOthers(stats[depth])) {
        return platform::Refuse(named, stats[depth].st_uid, pszBad, cbBad, pszOwner, cbOwner);
    }
    platform::Trusted() = {pszDir, std::move(fds[depth])};
    return NO_ERROR;
}

extern "C" APIRET DosQueryTrust(PCSZ pszPath, PCHAR pszOwner, ULONG cbOwner) {
    const platform::Location at = platform::Locate(pszPath);
    if (!at) return at.error == ENOENT ? APIRET{NO_ERROR} : platform::FromErrno(at.error);
    struct stat st {};
    if (fstatat(at.directory.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? APIRET{NO_ERROR} : platform::FromErrno(errno);
    }
    // A link's own permission bits mean nothing; who made it does.
    const bool trusted =
        S_ISLNK(st.st_mode) ? krx::TrustedOwner(st.st_uid) : krx::ClosedToOthers(st);
    if (trusted) return NO_ERROR;
    std::snprintf(pszOwner, cbOwner, "%s", platform::UserName(st.st_uid).c_str());
    return ERROR_ACCESS_DENIED;
}
