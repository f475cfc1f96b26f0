// krx apply: runs the engine's apply into a temporary file beside NEW, puts the
// result in place only once the engine has proven it, and turns the outcome
// into an exit code and a message.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "atomic_file.h"
#include "cli.h"
#include "commands.h"
#include "compact_form.h"
#include "file.h"
#include "krx.h"
#include "outputs.h"
#include "progress.h"

namespace krxtool {
namespace {

const Command kApply = {
    "apply",
    "usage: krx apply [OPTIONS] PATCH OLD NEW\n"
    "\n"
    "Rebuilds NEW from OLD with PATCH. OLD must be exactly the file the patch\n"
    "was made from (checked by CRC-32); NEW is checked by CRC-32 afterwards.\n"
    "NEW is rebuilt under a temporary name beside it and renamed into place\n"
    "only once proven: a failed or interrupted apply leaves an earlier NEW as\n"
    "it was. NEW takes OLD's permission bits, without set-user-ID, set-group-ID\n"
    "or sticky bits. As root, NEW's directory must be one that no other user\n"
    "can change, or a sticky one such as /tmp. PATCH '-' is standard input and\n"
    "NEW '-' standard output; OLD must be a file, as the patch reads it by\n"
    "position. PATCH may be a KRX patch or its compact form ('krx compact'),\n"
    "which is expanded against OLD first.\n"
    "\n"
    "  -f, --force            replace an existing NEW; write to a terminal\n"
    "      --password TEXT    password of a scrambled patch\n"
    "      --password-file FILE  read the password from the first line of FILE\n"
    "                         ('-' for standard input), out of sight of 'ps'\n"
    "  -q, --quiet            no progress display\n"
    "  -v, --verbose          say what was rebuilt\n"
    "  -h, --help             this text\n"
    "      --version          the program's version\n"
    "\n"
    "A password is a scramble, not encryption: it keeps a patch from being\n"
    "applied by mistake, but the texts and the new bytes stay readable.\n"
    "\n"
    "Exit status: 0 when NEW was rebuilt; 1 when it was not (an already patched\n"
    "NEW included), with the engine's status number where the engine refused;\n"
    "2 for a usage error.\n",
    {{"--force", 'f', false},
     {"--password", 0, true},
     {"--password-file", 0, true},
     {"--quiet", 'q', false},
     {"--verbose", 'v', false}},
};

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

// The three files of an apply, as the user named them and as the engine
// reads and writes them (a stream goes through a temporary file).
struct Files {
    std::string patch, old, neu;  // as named
    std::string patchFile, newFile;
};

// What an apply came to: the engine's status, the errno that explains a
// failure to write NEW when one is known, or a refusal of krx's own.
struct Outcome {
    Outcome(int16_t engineStatus, int errorNumber = 0) : status(engineStatus), error(errorNumber) {}
    static Outcome Refused(std::string reason) {
        Outcome outcome(KRX_OK);
        outcome.refusal = std::move(reason);
        return outcome;
    }

    int16_t status;
    int error;
    std::string refusal;
};

// The engine's own test of OLD and NEW naming one file: the names equal
// with ASCII letters folded, or one file reached by both.
bool SameFile(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0 || krx::SameFile(a.c_str(), b.c_str());
}

// NEW takes OLD's permission bits, never set-user-ID, set-group-ID or
// sticky. 0 or errno.
int TakeOldMode(const std::string& oldPath, int fd) {
    struct stat st {};
    if (stat(oldPath.c_str(), &st) != 0) return errno;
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

// A privileged apply into a directory that another user can change could be
// steered there: NEW swapped for a link, its temporary for a FIFO, the
// directory itself for another. Such a directory is refused, unless it is a
// sticky one of root's (/tmp), where others can add names but cannot take
// over or rename those root makes; every step then goes through the
// directory's descriptor. "" when the directory is fine.
std::string RefusalOfDirectory(int directory) {
    struct stat st {};
    if (fstat(directory, &st) != 0) return cli::ErrorText(errno);
    const bool sticky = (st.st_mode & S_ISVTX) != 0 && krx::TrustedOwner(st.st_uid);
    if (geteuid() != 0 || krx::ClosedToOthers(st) || sticky) return "";
    return "its directory can be changed by other users, and krx running as root writes only "
           "where they cannot";
}

Outcome Apply(const Files& f, bool force) {
    const char* patch = f.patchFile.c_str();
    // The engine judges "already patched" from the NEW path it is given, so
    // it is asked about the real NEW first, with an OLD that cannot exist:
    // that stops it, before it creates anything, right after the checks of
    // the patch, the password and an already patched NEW.
    const int16_t first = KRX_PatchFile(patch, "", f.newFile.c_str());
    if (first != KRX_CANT_OPEN_OLD) return {first};
    // Likewise OLD and NEW as one file, refused after the checks of OLD: a
    // NEW that cannot be created stops the engine right after that refusal.
    if (SameFile(f.old, f.newFile)) {
        const int16_t status = KRX_PatchFile(patch, f.old.c_str(), "");
        return {status == KRX_CANT_CREATE_NEW ? static_cast<int16_t>(KRX_SAME_FILE) : status};
    }
    if (std::string refusal = cli::RefusalToReplace(f.newFile, force); !refusal.empty()) {
        return Outcome::Refused(std::move(refusal));
    }
    const std::filesystem::path target(f.newFile);
    const std::string parent = target.has_parent_path() ? target.parent_path().string() : ".";
    const krx::Fd directory(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) return {KRX_CANT_CREATE_NEW, errno};
    if (std::string refusal = RefusalOfDirectory(directory.get()); !refusal.empty()) {
        return Outcome::Refused(std::move(refusal));
    }
    // The engine writes NEW by a path of its own; the temporary's path
    // reaches it through the directory's descriptor.
    krx::AtomicFile staged(directory.get(), target.filename().string());
    if (!staged.ok()) {
        const int16_t status = KRX_PatchFile(patch, f.old.c_str(), "");
        return {status, status == KRX_CANT_CREATE_NEW ? staged.error() : 0};
    }
    int16_t status = KRX_PatchFile(patch, f.old.c_str(), staged.TempPath().c_str());
    // The temporary starts empty, and an empty file is "already patched" by
    // a patch that makes one: the real NEW was asked about above, so the
    // temporary is then exactly the file to put in place.
    if (status == KRX_ALREADY_PATCHED) status = KRX_OK;
    if (status == KRX_CANT_CREATE_NEW || status == KRX_NEW_CORRUPTED) {
        return {status, NoRoomError(staged.TempPath())};
    }
    if (status != KRX_OK) return {status};
    if (const int error = TakeOldMode(f.old, staged.fd()); error != 0) {
        return {KRX_CANT_CREATE_NEW, error};
    }
    if (!staged.Commit()) return {KRX_CANT_CREATE_NEW, staged.error()};
    return {KRX_OK};
}

// An engine status as krx reports it: the file it concerns, what is wrong
// with it, the status number, and the next step where there is one.
int EngineFailure(int16_t status, const Files& f, bool passwordGiven) {
    const auto fail = [status](const std::string& path, const std::string& reason) {
        return Fail("cannot apply patch", path,
                    reason + " (status " + std::to_string(status) + ")");
    };
    const auto unreadable = [](const std::string& file) {
        const int error = ReadError(file);
        return error != 0 ? cli::ErrorText(error) : std::string("cannot be opened");
    };
    switch (status) {
        case KRX_CANT_OPEN_KRX:
            return fail(f.patch, unreadable(f.patchFile));
        case KRX_INVALID_KRX:
            return fail(f.patch, "not a KRX patch file, or damaged beyond reading");
        case KRX_BAD_VERSION:
            return fail(f.patch, "a KRX version other than 1.50");
        case KRX_WRONG_PASSWORD:
            return fail(f.patch,
                        passwordGiven
                            ? "wrong password"
                            : "this patch is protected: give --password or --password-file");
        case KRX_CANT_OPEN_OLD:
            return fail(f.old, unreadable(f.old));
        case KRX_INCORRECT_OLD:
            return fail(f.old, "not the file this patch was made from (CRC-32 differs)");
        case KRX_SAME_FILE:
            return fail(f.neu, "OLD and NEW are the same file");
        case KRX_ALREADY_PATCHED:
            return fail(f.neu, "already patched: it is the file this patch makes");
        case KRX_CANT_CREATE_NEW:
            return fail(f.neu, "cannot be created");
        case KRX_NEW_CORRUPTED:
            return fail(f.neu, "the rebuilt file failed its CRC-32 check; the patch is damaged");
        default:
            return fail(f.patch, KRX_ErrorText(status));
    }
}

// Shows a percentage for long applies; the interval is about one call per
// percent, but the engine's is 16 bits wide, so a very large patch gets more.
void StartProgress(const std::string& patchFile, TerminalProgress& display) {
    KrxHeaderInfo info{};
    if (KRX_ReadHead(patchFile.c_str(), &info) != 1) return;
    const auto interval = std::min<std::uint64_t>(info.BlockCount / 100 + 1, INT16_MAX);
    gProgress = {&display, info.BlockCount, interval, 0};
    KRX_SetProgress(OnBlocks, static_cast<int16_t>(interval));
}

int Run(Files& f, const cli::ParsedArgs& args, const std::optional<std::string>& password) {
    const bool force = args.Has("--force"), toStdout = f.neu == cli::kStream;
    if (toStdout) {
        if (std::string refusal = cli::RefusalToWriteTerminal(force); !refusal.empty()) {
            return Fail("cannot write NEW", f.neu, refusal);
        }
    }
    std::optional<cli::TempDir> temp;  // for the streams
    if (f.patch == cli::kStream || toStdout || IsCompactFile(f.patch)) {
        temp.emplace();
        if (temp->error() != 0) {
            return Fail("cannot apply patch", cli::kStream, cli::ErrorText(temp->error()));
        }
    }
    if (f.patch == cli::kStream) {
        f.patchFile = temp->File("patch.krx");
        if (const int error = cli::SaveStdin(f.patchFile)) {
            return Fail("cannot read patch", f.patch, cli::ErrorText(error));
        }
    }
    if (toStdout) f.newFile = temp->File("new");
    // A compact patch is applied as the KRX patch it stands for.
    if (IsCompactFile(f.patchFile)) {
        const std::string expanded = temp->File("expanded.krx");
        const int16_t status =
            KRX_ExpandPatch(f.old.c_str(), f.patchFile.c_str(), expanded.c_str(), 0);
        if (status != KRX_OK)
            return ConversionFailure("cannot apply patch", status, {f.old, f.patch, f.neu});
        f.patchFile = expanded;
    }

    KRX_SetPassword(password ? password->c_str() : "");
    TerminalProgress display("krx apply:", args.Has("--quiet"));
    StartProgress(f.patchFile, display);
    const Outcome outcome = Apply(f, force);
    KRX_SetProgress(nullptr, 100);
    display.Finish();
    KRX_SetPassword("");

    if (!outcome.refusal.empty()) return Fail("cannot write NEW", f.neu, outcome.refusal);
    if (outcome.error != 0) return Fail("cannot write NEW", f.neu, cli::ErrorText(outcome.error));
    if (outcome.status != KRX_OK) return EngineFailure(outcome.status, f, password.has_value());
    if (args.Has("--verbose")) {
        cli::Note("krx", "rebuilt '" + f.neu + "' from '" + f.old + "' with '" + f.patch + "'");
    }
    if (toStdout) {
        if (const int error = cli::CopyToStdout(f.newFile)) {
            return Fail("cannot write NEW", f.neu, cli::ErrorText(error));
        }
    }
    return kExitOk;
}

}  // namespace

int RunApply(int argc, char** argv) {
    cli::ParsedArgs args;
    if (auto done = ReadArgs(kApply, argc, argv, args)) return *done;
    if (args.operands.size() != 3) return UsageError("apply", "expected PATCH OLD NEW");
    const auto& op = args.operands;
    if (op[1] == cli::kStream) {
        return UsageError("apply", "OLD cannot be standard input: the patch reads it by position");
    }
    if (op[0] == cli::kStream && args.Value("--password-file") == cli::kStream) {
        return UsageError("apply", "standard input cannot give both the patch and the password");
    }
    std::optional<int> failed;
    const std::optional<std::string> password = Password(args, failed);
    if (failed) return *failed;
    Files files{op[0], op[1], op[2], op[0], op[2]};
    return Run(files, args, password);
}

}  // namespace krxtool
