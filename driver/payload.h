// The files the kit works on and the resources that carry their payload.
// Each row's payload is the resource of type 256 with the row's id: a KRX
// patch for a target file, the whole text for a script.
#pragma once

#include <cstdint>

struct PayloadFile {
    std::int32_t id;   // resource id; 0 in TargetFiles drops the row from the run
    const char* name;  // bare file name, no directory
};

inline constexpr int TargetCount = 19;
inline constexpr int ScriptCount = 4;
inline constexpr std::uint32_t PayloadResourceType = 256;

extern PayloadFile TargetFiles[TargetCount];

// The rows whose installed file an interrupted run of this kit already
// updated: the version check sets them, and later phases leave them be.
extern bool TargetDone[TargetCount];
extern const PayloadFile ScriptFiles[ScriptCount];

// Writes the resource with the given id to path. 1 when written. 0 with
// *notFound = 1 when the kit carries no such resource (nothing printed); 0
// with *notFound = 0 when it could not be read or written (reported).
int ExportResource(std::int32_t id, const char* path, std::int32_t* notFound);
