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
#include <string_view>
#include <vector>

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
    const std::string_view whole(path);
    if (!whole.starts_with(tree.path)) return nullptr;
    const char* rest = path + tree.path.size();
    if (*rest != '/' && tree.path.back() != '/') return nullptr;
    while (*rest == '/') ++rest;
    return *rest == '\0' ? nullptr : rest;
}

// Opens directory beneath the tree's descriptor, following no link and never
// leaving the tree. The kernel does it in one call where it has openat2;
// elsewhere one component at a time.
int OpenBeneath(int tree, const std::string& directory) {
    if (directory.empty()) return fcntl(tree, F_DUPFD_CLOEXEC, 0);
#if defined(__linux__) && defined(SYS_openat2)
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, tree, directory.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
#endif
    krx::Fd current(fcntl(tree, F_DUPFD_CLOEXEC, 0));
    std::size_t at = 0;
    while (current && at < directory.size()) {
        const std::size_t end = std::min(directory.find('/', at), directory.size());
        const std::string component = directory.substr(at, end - at);
        at = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            errno = EXDEV;
            return -1;
        }
        current.reset(openat(current.get(), component.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current.release();
}

// One step of the walk from / to the installation: a directory open, and the
// path by which it is named in a refusal.
struct Step {
    krx::Fd fd;
    std::string path;
    struct stat st {};
};

bool Sticky(const struct stat& st) {
    return (st.st_mode & S_ISVTX) != 0;
}

// A directory that others can write is passed only when it is sticky and
// trusted itself, and then what the walk takes from it must be trusted too.
bool PassesThrough(const Step& step) {
    return krx::ClosedToOthers(step.st) || (Sticky(step.st) && krx::TrustedOwner(step.st.st_uid));
}

bool Refuse(const Step& step, PCHAR bad, ULONG cbBad, PCHAR owner, ULONG cbOwner) {
    std::snprintf(bad, cbBad, "%s", step.path.c_str());
    std::snprintf(owner, cbOwner, "%s", UserName(step.st.st_uid).c_str());
    return false;
}

// Takes the first component off a path that is still to be walked.
std::string NextComponent(std::string& rest) {
    const std::size_t start = rest.find_first_not_of('/');
    if (start == std::string::npos) {
        rest.clear();
        return {};
    }
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    std::string component = rest.substr(start, end - start);
    rest.erase(0, end);
    return component;
}

}  // namespace

bool InTree(const char* path) {
    return BelowTree(path) != nullptr;
}

Location Locate(const char* path) {
    Location at;
    const std::string whole(path);
    const auto slash = whole.rfind('/');
    at.name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    if (const char* below = BelowTree(path)) {
        const std::string rest(below);
        const auto split = rest.rfind('/');
        at.name = split == std::string::npos ? rest : rest.substr(split + 1);
        at.directory.reset(OpenBeneath(Trusted().fd.get(),
                                       split == std::string::npos ? "" : rest.substr(0, split)));
    } else {
        const std::string directory = slash == std::string::npos ? "."
                                      : slash == 0               ? "/"
                                                                 : whole.substr(0, slash);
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
    using platform::Step;
    std::string absolute(pszDir);
    if (absolute.empty()) return ERROR_PATH_NOT_FOUND;
    if (absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) return platform::FromErrno(errno);
        absolute = std::string(cwd) + "/" + absolute;
    }
    std::vector<Step> walk;
    const auto start = [&walk] {
        walk.clear();
        Step root{krx::Fd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), "/"};
        if (!root.fd || fstat(root.fd.get(), &root.st) != 0) return false;
        walk.push_back(std::move(root));
        return true;
    };
    if (!start()) return platform::FromErrno(errno, ERROR_PATH_NOT_FOUND);
    std::string rest = absolute;
    int links = 0;
    while (!rest.empty()) {
        const std::string component = platform::NextComponent(rest);
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (walk.size() > 1) walk.pop_back();
            continue;
        }
        const Step& here = walk.back();
        if (!platform::PassesThrough(here)) {
            return platform::Refuse(here, pszBad, cbBad, pszOwner, cbOwner), ERROR_ACCESS_DENIED;
        }
        struct stat entry {};
        if (fstatat(here.fd.get(), component.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            return platform::FromErrno(errno, ERROR_PATH_NOT_FOUND);
        }
        const std::string path = here.path == "/" ? "/" + component : here.path + "/" + component;
        // In a sticky directory others may add names: only a trusted user's
        // entry may be taken from it.
        if (!krx::ClosedToOthers(here.st) && !krx::TrustedOwner(entry.st_uid)) {
            return platform::Refuse(Step{krx::Fd(), path, entry}, pszBad, cbBad, pszOwner, cbOwner),
                   ERROR_ACCESS_DENIED;
        }
        if (S_ISLNK(entry.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length =
                readlinkat(here.fd.get(), component.c_str(), target, sizeof target);
            if (length <= 0 || length == sizeof target || ++links > 40) return ERROR_PATH_NOT_FOUND;
            const bool absoluteLink = target[0] == '/';
            rest = std::string(target, static_cast<std::size_t>(length)) + "/" + rest;
            if (absoluteLink && !start()) return platform::FromErrno(errno);
            continue;
        }
        Step next{krx::Fd(openat(here.fd.get(), component.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                  path};
        if (!next.fd || fstat(next.fd.get(), &next.st) != 0) {
            return platform::FromErrno(errno, ERROR_PATH_NOT_FOUND);
        }
        walk.push_back(std::move(next));
    }
    Step& installation = walk.back();
    if (!krx::ClosedToOthers(installation.st)) {
        return platform::Refuse(installation, pszBad, cbBad, pszOwner, cbOwner),
               ERROR_ACCESS_DENIED;
    }
    platform::Trusted() = {pszDir, std::move(installation.fd)};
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
