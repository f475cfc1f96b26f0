// krx apply: runs the engine's apply into a staged file beside NEW, puts the
// result in place only once the engine has proven it, and turns the outcome
// into an exit code.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "atomic_file.h"
#include "cli.h"
#include "commands.h"
#include "format.h"
#include "krx.h"
#include "progress.h"

namespace krxtool {
namespace {

constexpr const char* kHelp =
    "usage: krx apply [--password TEXT | --password-file FILE] [--quiet] PATCH OLD NEW\n"
    "\n"
    "Rebuilds NEW from OLD with PATCH. OLD must be exactly the file the patch\n"
    "was made from (checked by CRC-32); NEW is checked by CRC-32 afterwards.\n"
    "NEW is rebuilt under a temporary name beside it and renamed into place\n"
    "only once proven, keeping the permission bits of the file it replaces: a\n"
    "failed or interrupted apply leaves an earlier NEW as it was.\n"
    "\n"
    "  --password TEXT       password of a protected patch\n"
    "  --password-file FILE  read the password from the first line of FILE\n"
    "                        ('-' for standard input), out of sight of 'ps'\n"
    "  --quiet               no progress display\n"
    "\n"
    "Exit status: 0 when NEW was rebuilt; 1 with the engine's message and status\n"
    "number otherwise; 2 for a usage error.\n";

// The engine's callback takes no arguments, so the display it drives and
// the count of blocks behind each call live here for the one running apply.
struct ApplyProgress {
    TerminalProgress* display = nullptr;
    std::uint64_t blocks = 0;    // BlockCount of the patch
    std::uint64_t interval = 1;  // blocks between two calls
    std::uint64_t calls = 0;
};
ApplyProgress gProgress;

void OnBlocks() {
    gProgress.display->Update(std::min(gProgress.calls++ * gProgress.interval, gProgress.blocks),
                              gProgress.blocks);
}

// What an apply came to: the engine's status, and the errno that explains a
// failure to write NEW when one is known.
struct Outcome {
    int16_t status = KRX_OK;
    int error = 0;
};

// The engine's own test of OLD and NEW naming one file.
bool SameFile(const std::string& a, const std::string& b) {
    if (krx::EqualNoCase(a.c_str(), b.c_str())) return true;
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

// The engine used to rewrite an existing NEW in place, which kept its
// permission bits and owner; the rebuilt file takes them over (the owner
// where allowed, the bits without set-user-ID and the like). 0 or errno.
int KeepModeAndOwner(const std::string& newPath, int fd) {
    struct stat st {};
    if (stat(newPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    (void)!fchown(fd, st.st_uid, st.st_gid);
    return fchmod(fd, st.st_mode & 0777) == 0 ? 0 : errno;
}

// The engine does not say why writing NEW failed. When the file system that
// was to hold it cannot take one more block now, with the failed result
// still on it, it is full (or the quota is used up): that errno, else 0.
int NoRoomError(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    int error = fd < 0 ? errno : 0;
    const std::array<char, 4096> block{};
    for (std::size_t done = 0; error == 0 && done < block.size();) {
        const ssize_t n = write(fd, block.data() + done, block.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) close(fd);
    return error == ENOSPC || error == EDQUOT ? error : 0;
}

Outcome Apply(const std::string& patch, const std::string& oldPath, const std::string& newPath) {
    // The engine judges "already patched" from the NEW path it is given, so
    // it is asked about the real NEW first, with an OLD that cannot exist:
    // that stops it, before it creates anything, right after the checks of
    // the patch, the password and an already patched NEW.
    const int16_t first = KRX_PatchFile(patch.c_str(), "", newPath.c_str());
    if (first != KRX_CANT_OPEN_OLD) return {first};
    // Likewise OLD and NEW as one file, refused after the checks of OLD: a
    // NEW that cannot be created stops the engine right after that refusal.
    if (SameFile(oldPath, newPath)) {
        const int16_t status = KRX_PatchFile(patch.c_str(), oldPath.c_str(), "");
        return {status == KRX_CANT_CREATE_NEW ? static_cast<int16_t>(KRX_SAME_FILE) : status};
    }
    krx::StagedFile staged(newPath);
    if (!staged.ok()) {
        const int16_t status = KRX_PatchFile(patch.c_str(), oldPath.c_str(), "");
        return {status, status == KRX_CANT_CREATE_NEW ? staged.error() : 0};
    }
    const int16_t status = KRX_PatchFile(patch.c_str(), oldPath.c_str(), staged.Path().c_str());
    if (status == KRX_CANT_CREATE_NEW || status == KRX_NEW_CORRUPTED) {
        return {status, NoRoomError(staged.Path())};
    }
    if (status != KRX_OK) return {status};
    if (!staged.Open()) return {KRX_CANT_CREATE_NEW, staged.error()};
    if (const int error = KeepModeAndOwner(newPath, staged.fd()); error != 0) {
        return {KRX_CANT_CREATE_NEW, error};
    }
    if (!staged.Commit()) return {KRX_CANT_CREATE_NEW, staged.error()};
    return {KRX_OK};
}

}  // namespace

int RunApply(int argc, char** argv) {
    if (argc > 0 && IsHelp(argv[0])) {
        std::cout << kHelp;
        return kExitOk;
    }
    const ParsedArgs args = ParseArgs(argc, argv, {"--password", "--password-file"}, {"--quiet"});
    if (!args.error.empty()) return UsageError("apply", args.error);
    if (args.operands.size() != 3) return UsageError("apply", "expected PATCH OLD NEW");

    std::optional<std::string> password = args.Value("--password");
    if (auto file = args.Value("--password-file")) {
        password = ReadSecretFile(*file);
        if (!password) return Failure("cannot read a password from '" + *file + "'");
    }
    KRX_SetPassword(password ? password->c_str() : "");

    const auto& op = args.operands;
    TerminalProgress display("krx apply:", args.Has("--quiet"));
    KrxHeaderInfo info{};
    if (KRX_ReadHead(op[0].c_str(), &info) == 1) {
        // About one call per percent; the engine's interval is 16 bits wide,
        // so a very large patch gets more calls than that.
        const auto interval = std::min<std::uint64_t>(info.BlockCount / 100 + 1, INT16_MAX);
        gProgress = {&display, info.BlockCount, interval, 0};
        KRX_SetProgress(OnBlocks, static_cast<int16_t>(interval));
    }
    const Outcome outcome = Apply(op[0], op[1], op[2]);
    KRX_SetProgress(nullptr, 100);
    display.Finish();
    KRX_SetPassword("");
    if (outcome.status == KRX_OK) return kExitOk;
    if (outcome.error != 0) {
        return Failure("cannot write '" + op[2] + "': " + std::strerror(outcome.error));
    }
    std::cerr << "krx: " << KRX_ErrorText(outcome.status) << " (status " << outcome.status << ")\n";
    return kExitFailure;
}

}  // namespace krxtool
