// The kit's constants, and its run: one value that the entry point builds and
// hands to every phase, holding all that the run decides and learns as it
// goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "os2.h"
#include "tables.h"

// Every path of the kit lives in a buffer of this size, terminator included,
// as on OS/2: at most 259 characters.
inline constexpr std::size_t kPathSize = 260;
using PathBuffer = char[kPathSize];

extern const char* const KitName;   // "Trevik15.1": names WorkDir and heads the log
extern const char* const KitLevel;  // "1"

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
// each test, starts from the table as built.
struct KitRun {
    // Starts with the file table's rows as built.
    KitRun();
    // A run's texts stop reaching its log when it ends (log.h).
    ~KitRun();
    KitRun(const KitRun&) = default;

    // Takes a TargetFiles row out of the run and deletes its copy in
    // WorkDir, so that no stale backup of a file the run leaves alone is
    // patched later.
    void DropTarget(int row);

    int Unattended = 0;             // 1 when started with /U: no confirmation is asked
    HMODULE KitModule = 0;          // the kit's own executable, which carries the payload
    PathBuffer InstallDir{};        // the product's installation
    PathBuffer WorkDir{};           // <InstallDir>/Trevik15.1: the backups
    PathBuffer PatchedDir{};        // <WorkDir>/PATCHED: exported patches, updated files
    PathBuffer LogPath{};           // <InstallDir>/Trevik.Log
    bool LogHeaderWritten = false;  // this run's header is in the log
    // The run's rows: a phase drops a row it has nothing to do for (id 0).
    PayloadFile TargetFiles[TargetCount];
    // The rows whose installed file an interrupted run of this kit already
    // updated: they keep their backups and are neither patched nor
    // installed.
    bool TargetDone[TargetCount] = {};
    EarlierMark Mark;
};
