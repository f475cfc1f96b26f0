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
// A symbolic link at the target is replaced by the file, never written
// through. Anything short of a commit removes the temporary; the target is
// then as it was.
//
// Temporaries are named `.<target name>.trevik-tmp-XXXXXX` and their writer
// holds flock(LOCK_EX) on them (or on the staging directory) for its whole
// life. The first writer a process starts in a directory sweeps that
// directory once: it removes what killed runs left there, that is, entries
// of that pattern that it owns (effective user) and can lock without waiting,
// together with the unlocked, owned regular files of the names earlier
// versions used: `.trevik.XXXXXX`, `.trevik-pack.XXXXXX`, and
// `<name>.tmp-<digits>` when it starts with the KRX magic (the name alone is
// too common to claim). A writer that finds its fresh name swept away before
// it got the lock starts over under a new name.
//
// Errors are errno values, so that callers can say "No space left on device".
// Internal to the engine and its users in this tree; not part of krx.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace krx {

// A file written through a descriptor and committed under its final name.
// How a commit makes a file last. Every file is whole under its final name
// before a crash as after one when it is Durable; a Transient file is only
// whole for the running process, and fits what a crashed run's successor
// makes again before reading (the kit's exported patches).
enum class Durability { Durable, Transient };

class AtomicFile {
  public:
    // Sweeps the target's directory (once per process) and creates the
    // temporary; ok() tells whether that worked.
    explicit AtomicFile(std::string target);
    // Removes the temporary unless Commit got as far as the rename.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool ok() const { return error_ == 0; }
    // The errno of the first failure, 0 while everything succeeded.
    int error() const { return error_; }
    // The temporary's descriptor, for fchmod, fchown, futimens or writes of
    // the caller's own; -1 once committed or when creation failed.
    int fd() const { return fd_; }
    const std::string& TempPath() const { return temp_; }

    // Writes all bytes at the current offset. False, and error() set, on failure.
    bool Write(std::span<const std::uint8_t> bytes);
    // fsync, close, rename over the target, fsync the directory. False with
    // error() set when any step failed; before the rename the target is
    // untouched. After the rename only a failed directory fsync can fail it:
    // the target then holds the new content, which may not survive a crash.
    // A Transient commit closes and renames, with no sync at all. Inside an
    // open CommitBatch a durable commit goes to the batch (see there).
    bool Commit(Durability durability = Durability::Durable);

  private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    int error_ = 0;
    bool committed_ = false;
};

// A file created by a writer that insists on a path of its own (the engine's
// KRX_PatchFile creates NEW by name and judges "already patched" from what
// is at that path). Path() names a file not yet there, inside a private
// directory (mode 0700, of the temporary pattern, locked for the object's
// life) beside the target. Once the writer has made it, Open() gives its
// descriptor for mode and owner, and Commit() puts it in place like
// AtomicFile::Commit. The destructor removes the directory with whatever the
// writer left in it.
class StagedFile {
  public:
    explicit StagedFile(std::string target);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool ok() const { return error_ == 0; }
    int error() const { return error_; }
    const std::string& Path() const { return path_; }
    // Opens the file at Path(), which must be a regular file (not a link).
    bool Open();
    // The descriptor Open() gave; -1 before.
    int fd() const { return fd_; }
    // Opens the file if not yet done, then as AtomicFile::Commit.
    bool Commit();

  private:
    std::string target_;
    std::string directory_;  // the private directory
    std::string path_;       // the file inside it
    int directoryFd_ = -1;   // holds the lock
    int fd_ = -1;
    int error_ = 0;
};

// Durable commits of many files, made cheaper together. Each fsync on a
// journalling file system waits for a journal commit of its own, and a
// directory fsync for another; a batch lets one round of writeback and one
// commit serve a whole phase, while keeping the order that matters: no file
// takes its final name before its data is on disk, and Publish() returns
// once the names are on disk too. One batch at a time per process.
//
// While a batch is open, a durable Commit() starts writing the file out and
// leaves it, locked, under its temporary name; Publish() syncs every file,
// renames each over its target in the order committed, then syncs each
// directory once.
class CommitBatch {
  public:
    CommitBatch();
    // Removes the temporaries of files never published.
    ~CommitBatch();
    CommitBatch(const CommitBatch&) = delete;
    CommitBatch& operator=(const CommitBatch&) = delete;

    // Puts the committed files in place as the mode says. With stopAtFailure
    // the first file that fails and every one committed after it keep their
    // targets as they were (each then reports ECANCELED unless it failed
    // itself); without, every file stands alone. Returns the errno of the
    // first failure, 0 when every file is in place and durable.
    int Publish(bool stopAtFailure);
    // After Publish(): 0 when the file committed as target is in place and
    // durable, ENOENT when none was, else the errno of its failing step (a
    // failed directory sync counts against every file renamed into it).
    int ErrorFor(const std::string& target) const;

    struct Pending;  // one committed file

  private:
    friend class AtomicFile;
    friend class StagedFile;
    static CommitBatch* Open();
    void Add(Pending pending);
    void Discard(Pending& pending);

    bool published_ = false;
    std::vector<Pending> files_;
};

// The whole of bytes as target with the given permission bits, through an
// AtomicFile. Returns 0 or the errno of the failing step.
int WriteFileAtomically(const std::string& target, std::span<const std::uint8_t> bytes, mode_t mode,
                        Durability durability = Durability::Durable);

// 0666 less the process's umask: the mode a plain creat() would have given.
mode_t CreationMode();

}  // namespace krx
