// The kit's run: one value that the entry point builds for the product the
// kit carries and hands to every phase, holding all that the run decides and
// learns as it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "os2.h"
#include "payload_store.h"
#include "product.h"

// Every path of the kit lives in a buffer of this size, terminator included,
// as on OS/2: at most 259 characters.
inline constexpr std::size_t kPathSize = 260;
using PathBuffer = char[kPathSize];

// The resource type of the payload: a patch for a target file, the whole
// file for a script.
inline constexpr std::uint32_t PayloadResourceType = payload::kPayloadType;

// A row of the product's file tables: the payload's resource id (0 when it
// carries none), the file's name, what the product says of it, and whether
// the run has dropped it (an optional file that is not installed, or one
// that the kit carries no patch for).
struct PayloadFile {
    std::int32_t id;
    const char* name;
    const product::File* file = nullptr;
    bool dropped = false;
};

// A row of an earlier run's install mark: a row of TargetFiles and the
// CRC-32 of its updated file.
struct MarkedRow {
    int row;
    std::uint32_t crc;
};

// What the run read of the mark an earlier run left: whether there was one,
// and its rows (none when that run had no file to install).
struct EarlierMark {
    bool found = false;
    std::vector<MarkedRow> rows;
};

// One run of the kit. RunKit builds it, and every phase takes it by
// reference: the driver keeps nothing of a run outside it, so each run, and
// each test, starts from the product's tables as the kit carries them.
struct KitRun {
    // Starts with the product's rows; the product outlives the run.
    explicit KitRun(const product::Product& product);
    // A run's texts stop reaching its log when it ends (log.h).
    ~KitRun();
    KitRun(const KitRun&) = default;

    // Takes a TargetFiles row out of the run (id 0, dropped) and deletes its
    // copy in WorkDir, so that no stale backup of a file the run leaves alone
    // is patched later.
    void DropTarget(std::size_t row);

    const product::Product& Product;  // names, texts and files, as the kit carries them
    int Unattended = 0;               // 1 when started with /U: no confirmation is asked
    HMODULE KitModule = 0;            // the kit's own executable, which carries the payload
    PathBuffer InstallDir{};          // the product's installation
    PathBuffer WorkDir{};             // <InstallDir>/<Product.kit>: the backups
    PathBuffer PatchedDir{};          // <WorkDir>/PATCHED: exported patches, updated files
    PathBuffer LogPath{};             // <InstallDir>/Trevik.Log
    bool LogHeaderWritten = false;    // this run's header is in the log
    // The run's rows: a phase drops a row it has nothing to do for.
    std::vector<PayloadFile> TargetFiles;
    std::vector<PayloadFile> ScriptFiles;
    // The rows whose installed file an interrupted run of this kit already
    // updated: they keep their backups and are neither patched nor
    // installed.
    std::vector<char> TargetDone;
    EarlierMark Mark;
};
