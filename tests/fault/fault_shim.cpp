// The fault shim of trevik-faulty. The program is linked with GNU ld's --wrap
// for every call below, so each reference the kit's own objects make to one
// of them lands here first. Driven by the environment:
//
//   TREVIK_FAULT=KIND:N:MODE  at the Nth call of KIND (copy, replace, mkdir,
//                             delete, write, rename (renameat), fsync), MODE fail makes
//                             the call fail without doing anything: copy
//                             with ERROR_DISK_FULL, replace, mkdir and delete
//                             with ERROR_ACCESS_DENIED, write with ENOSPC,
//                             rename and fsync with EIO. MODE kill ends the
//                             process with SIGKILL instead, after half of
//                             the bytes for a write, so that a half-written
//                             file is left behind. MODE stop stops the
//                             process (SIGSTOP) before the call, which it
//                             makes once continued: a test acts on a run
//                             held at a known point. Either way the shim says
//                             "trevik-faulty: injected KIND:N:MODE" first.
//   TREVIK_FAULT_COUNT=1      every call is listed on standard error as
//                             "trevik-faulty: call KIND N DETAIL", and the
//                             counts of each kind at exit.
//
// Without them every call passes straight through. Calls that the C library
// makes internally never meet the wrappers: the stdio writes of the log and
// the console, this shim's own output, and the engine's stdio writes of a
// patched file.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "os2.h"

extern "C" {
APIRET __real_DosCopy(PCSZ source, PCSZ target, ULONG options);
APIRET __real_DosReplaceModule(PCSZ oldModule, PCSZ newModule, PCSZ backupModule);
APIRET __real_DosCreateDir(PCSZ dir, PVOID eas);
APIRET __real_DosDelete(PCSZ file);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_renameat(int fromDir, const char* from, int toDir, const char* to);
int __real_fsync(int fd);
}

namespace {

enum class Kind { copy, replace, mkdir, remove, write, rename, fsync, count };
constexpr std::array<const char*, static_cast<std::size_t>(Kind::count)> kKindNames = {
    "copy", "replace", "mkdir", "delete", "write", "rename", "fsync"};

enum class Verdict { pass, fail, kill, stop };
constexpr const char* kModeNames[] = {"pass", "fail", "kill", "stop"};

const char* Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

[[noreturn]] void Refuse(const char* plan) {
    std::fprintf(stderr,
                 "trevik-faulty: TREVIK_FAULT must be KIND:N:MODE (fail, kill or stop), not %s\n",
                 plan);
    std::_Exit(2);
}

class Shim {
  public:
    Shim() : listing_(std::string_view(Variable("TREVIK_FAULT_COUNT")) == "1") {
        if (const char* plan = std::getenv("TREVIK_FAULT")) Plan(plan);
    }
    ~Shim() {
        if (!listing_) return;
        std::fprintf(stderr, "trevik-faulty: counts");
        for (std::size_t kind = 0; kind < counts_.size(); ++kind) {
            std::fprintf(stderr, " %s=%lu", kKindNames[kind], counts_[kind]);
        }
        std::fprintf(stderr, "\n");
    }
    Shim(const Shim&) = delete;
    Shim& operator=(const Shim&) = delete;

    // Counts one call; describe() names its arguments, asked only when the
    // calls are listed, since naming a descriptor costs a system call.
    template <typename Describe>
    Verdict Enter(Kind kind, Describe describe) {
        const unsigned long n = ++counts_[static_cast<std::size_t>(kind)];
        const char* name = kKindNames[static_cast<std::size_t>(kind)];
        if (listing_)
            std::fprintf(stderr, "trevik-faulty: call %s %lu %s\n", name, n, describe().c_str());
        if (kind != kind_ || n != n_) return Verdict::pass;
        std::fprintf(stderr, "trevik-faulty: injected %s:%lu:%s\n", name, n,
                     kModeNames[static_cast<std::size_t>(mode_)]);
        if (mode_ == Verdict::stop) {
            std::raise(SIGSTOP);
            return Verdict::pass;
        }
        return mode_;
    }

  private:
    void Plan(const char* plan) {
        const std::string_view text(plan);
        const auto first = text.find(':');
        const auto second = text.rfind(':');
        if (first == std::string_view::npos || second == first) Refuse(plan);
        const std::string_view kind = text.substr(0, first);
        const std::string_view mode = text.substr(second + 1);
        for (std::size_t k = 0; k < kKindNames.size(); ++k) {
            if (kind == kKindNames[k]) kind_ = static_cast<Kind>(k);
        }
        char* end = nullptr;
        n_ = std::strtoul(plan + first + 1, &end, 10);
        if (kind_ == Kind::count || n_ == 0 || end != plan + second) Refuse(plan);
        if (mode == "fail") {
            mode_ = Verdict::fail;
        } else if (mode == "kill") {
            mode_ = Verdict::kill;
        } else if (mode == "stop") {
            mode_ = Verdict::stop;
        } else {
            Refuse(plan);
        }
    }

    bool listing_;
    Kind kind_ = Kind::count;  // no fault planned
    unsigned long n_ = 0;
    Verdict mode_ = Verdict::fail;
    std::array<unsigned long, static_cast<std::size_t>(Kind::count)> counts_{};
};

Shim shim;

[[noreturn]] void Die() {
    std::raise(SIGKILL);
    std::_Exit(137);
}

std::string FdPath(int fd) {
    std::array<char, 4096> path{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), path.data(), path.size() - 1);
    return length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : link;
}

std::string Pair(const char* from, const char* to) {
    return std::string(from) + " -> " + to;
}

// A call that fails or dies before it does anything: the planned failure
// returns failure (with errno set to error, for the C library's calls), the
// planned kill ends the process before the call.
template <typename Real, typename Describe>
auto Guard(Kind kind, Describe describe, decltype(std::declval<Real>()()) failure, int error,
           Real real) {
    switch (shim.Enter(kind, describe)) {
        case Verdict::pass:
        case Verdict::stop:  // held, and now let go: the call goes ahead
            return real();
        case Verdict::fail:
            errno = error;
            return failure;
        case Verdict::kill:
            break;
    }
    Die();
}

}  // namespace

extern "C" APIRET __wrap_DosCopy(PCSZ source, PCSZ target, ULONG options) {
    return Guard(
        Kind::copy, [&] { return Pair(source, target); }, APIRET{ERROR_DISK_FULL}, 0,
        [&] { return __real_DosCopy(source, target, options); });
}

extern "C" APIRET __wrap_DosReplaceModule(PCSZ oldModule, PCSZ newModule, PCSZ backupModule) {
    return Guard(
        Kind::replace, [&] { return Pair(newModule, oldModule); }, APIRET{ERROR_ACCESS_DENIED}, 0,
        [&] { return __real_DosReplaceModule(oldModule, newModule, backupModule); });
}

extern "C" APIRET __wrap_DosCreateDir(PCSZ dir, PVOID eas) {
    return Guard(
        Kind::mkdir, [&] { return std::string(dir); }, APIRET{ERROR_ACCESS_DENIED}, 0,
        [&] { return __real_DosCreateDir(dir, eas); });
}

extern "C" APIRET __wrap_DosDelete(PCSZ file) {
    return Guard(
        Kind::remove, [&] { return std::string(file); }, APIRET{ERROR_ACCESS_DENIED}, 0,
        [&] { return __real_DosDelete(file); });
}

// Every file is renamed into place relative to its directory's descriptor;
// the listing names both sides by their whole paths.
extern "C" int __wrap_renameat(int fromDir, const char* from, int toDir, const char* to) {
    return Guard(
        Kind::rename,
        [&] { return FdPath(fromDir) + "/" + from + " -> " + FdPath(toDir) + "/" + to; }, -1, EIO,
        [&] { return __real_renameat(fromDir, from, toDir, to); });
}

extern "C" int __wrap_fsync(int fd) {
    return Guard(
        Kind::fsync, [&] { return FdPath(fd); }, -1, EIO, [&] { return __real_fsync(fd); });
}

// A killed write leaves the first half of its bytes in the file.
extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
    switch (shim.Enter(Kind::write, [&] { return FdPath(fd) + " " + std::to_string(size); })) {
        case Verdict::pass:
        case Verdict::stop:
            return __real_write(fd, data, size);
        case Verdict::fail:
            errno = ENOSPC;
            return -1;
        case Verdict::kill:
            break;
    }
    (void)!__real_write(fd, data, size / 2);
    Die();
}
