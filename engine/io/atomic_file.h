// Creating a file so that it appears under its final name only when whole.
//
// The kit often runs as root and may be killed, or lose power, at any moment.
// Every file it creates under a final name therefore goes through one policy:
//
//   1. a fresh temporary in the target's own directory (so the rename cannot
//      cross file systems), created exclusively, never through a symbolic
//      link, closed on exec, mode 0600 until the caller sets the final mode;
//   2. the content is written, the file fsync'ed and closed (a failed close
//      is a failure: it is where some file systems report lost writes);
//   3. the temporary is renamed over the target, and the directory fsync'ed
//      so that the rename itself survives a power loss.
//
// Every step names the file relative to the directory's descriptor, opened
// once: whatever happens to the directory's path meanwhile, the file lands
// in the directory that was opened. A symbolic link at the target is
// replaced by the file, never written through. Anything short of a commit
// removes the temporary; the target is then as it was.
//
// Temporaries are named `.<target name>.krx-tmp-XXXXXX` and their writer
// holds flock(LOCK_EX) on them for its whole life. The first writer a process
// starts in a directory (or the first CommitLink) sweeps that directory once:
// it removes what killed runs left there, that is, regular files of that
// pattern that it owns (effective user) and can lock without waiting, and
// links of that pattern that it owns (CommitLink's temporaries, which cannot
// be locked). Nothing else is ever removed: not a directory, not another
// user's file or link, not what a link leads to, not a name of any other
// pattern. A writer that finds its fresh name swept away before it got the
// lock, or a CommitLink its link before the rename, starts over under a new
// name.
//
// Errors are errno values, so that callers can say "No space left on device".
// Internal to the engine and its users in this tree; not part of krx.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "unique_fd.h"

namespace krx {

// How a commit makes a file last. Every file is whole under its final name
// before a crash as after one when it is Durable; a Transient file is only
// whole for the running process, and fits what a crashed run's successor
// makes again before reading (the kit's exported patches).
enum class Durability { Durable, Transient };

class AtomicFile {
  public:
    // The target by path: its directory is opened by the path's directory
    // part, as the system resolves it.
    explicit AtomicFile(const std::string& target);
    // The target as a name in an open directory (the descriptor is
    // duplicated, the caller keeps its own).
    AtomicFile(int directoryFd, std::string name);
    // Removes the temporary unless Commit got as far as the rename.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool ok() const { return error_ == 0; }
    // The errno of the first failure, 0 while everything succeeded.
    int error() const { return error_; }
    // The temporary's descriptor, for fchmod, fchown, futimens or writes of
    // the caller's own; -1 once committed or when creation failed.
    int fd() const { return fd_.get(); }
    // A path that reaches the temporary, for a writer that insists on
    // opening a path of its own (the engine's KRX_PatchFile). Opening it
    // again reaches the same file, which this object keeps locked.
    std::string TempPath() const;

    // Writes all bytes at the current offset. False, and error() set, on failure.
    bool Write(std::span<const std::uint8_t> bytes);
    // Writes all bytes at offset, and goes on from their end: for a file
    // made in pieces out of order. False, and error() set, on failure.
    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Gives the temporary, and so the file, the permission bits of mode.
    // False, and error() set, on failure.
    bool SetMode(mode_t mode);
    // fsync, close, rename over the target, fsync the directory. False with
    // error() set when any step failed; before the rename the target is
    // untouched. After the rename only a failed directory fsync can fail it:
    // the target then holds the new content, which may not survive a crash.
    // A Transient commit closes and renames, with no sync at all. While a
    // DirectoryFlush is open, a durable commit leaves the directory's fsync
    // to it.
    bool Commit(Durability durability = Durability::Durable);

  private:
    void Create();

    Fd directory_;
    std::string directoryPath_;  // as given, for TempPath
    std::string target_;         // the name in the directory
    std::string temp_;           // the temporary's name in the directory
    Fd fd_;
    int error_ = 0;
    bool committed_ = false;
};

// Many durable files written into a few directories, each directory flushed
// once. A rename on a journalling file system reaches the disk with the
// directory's fsync, which costs a journal commit of its own; while a
// DirectoryFlush is open, each durable commit still flushes its file before
// the rename, so no file ever takes its name before its data is on disk, but
// the directories are flushed together by Flush(). One at a time per process.
class DirectoryFlush {
  public:
    DirectoryFlush();
    // Flushes what Flush() has not.
    ~DirectoryFlush();
    DirectoryFlush(const DirectoryFlush&) = delete;
    DirectoryFlush& operator=(const DirectoryFlush&) = delete;

    // fsyncs every directory a file was committed into since the last call;
    // 0, or the errno of the first failure.
    int Flush();
};

// The whole of bytes as target with the given permission bits, through an
// AtomicFile. Returns 0 or the errno of the failing step.
int WriteFileAtomically(const std::string& target, std::span<const std::uint8_t> bytes, mode_t mode,
                        Durability durability = Durability::Durable);

// Puts a symbolic link to target at name in the directory, replacing a file
// or link there in one rename, as a commit does; a directory at name is
// refused (EISDIR). Its directory reaches the disk as a durable commit's
// does. Returns 0 or the errno of the failing step; nothing is left behind,
// and what a killed CommitLink leaves the next sweep of the directory takes.
int CommitLink(int directoryFd, const std::string& name, const std::string& target);

// 0666 less the process's umask: the mode a plain creat() would have given.
mode_t CreationMode();

// Whether a failure's error() says the file system, or the user's share of
// it, is full: the one failure that freeing space remedies.
bool OutOfSpace(int error);

// Whom a privileged process may let decide what a directory holds: root and
// the process's own user (the real one: a kit started through sudo trusts
// root and the user who ran it alike).
bool TrustedOwner(uid_t owner);

// Whether no other user can change what the directory st describes holds:
// it is owned by a trusted user and neither its group nor others may write
// it. (A sticky directory lets others add names but not take over ours;
// whether that is enough is the caller's judgement.)
bool ClosedToOthers(const struct stat& st);

}  // namespace krx
