// The product's file tables: the files a kit works on and the resources that
// carry their payload. Each row's payload is the resource of type
// PayloadResourceType with the row's id: a KRX patch for a target file, the
// whole text for a script. The kit and its builder, trevik-pack, share them
// as constants; each run of the kit works on its own copy of TargetFiles.
#pragma once

#include <cstdint>

struct PayloadFile {
    std::int32_t id;   // resource id; 0 in a run's TargetFiles drops the row from it
    const char* name;  // bare file name, no directory
};

inline constexpr int TargetCount = 19;
inline constexpr int ScriptCount = 4;
inline constexpr std::uint32_t PayloadResourceType = 256;

extern const PayloadFile TargetFiles[TargetCount];
extern const PayloadFile ScriptFiles[ScriptCount];
