// The engine's one module-wide state. Callers never create an engine: there
// is one per process, and its pieces are set and reset at fixed moments of an
// apply (see KRX_PatchFile).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "format.h"
#include "krx.h"

namespace krx {

// The interval of a state that no caller has set. A function rather than a
// constant: a state whose every default is a constant is kept whole in the
// program's file, all zeros but this, where one built at its first use
// takes zero-filled memory.
std::int32_t DefaultProgressInterval();

struct EngineState {
    std::int16_t LastStatus = 0;
    KrxProgressFn ProgressCallback = nullptr;
    std::int32_t ProgressInterval = DefaultProgressInterval();
    char EnginePassword[128] = {};
    // Present exactly while a decode runs, even when the area is empty: it is
    // the busy mark that refuses a second apply from a progress callback.
    std::optional<std::vector<std::uint8_t>> BitArea;
    KrxHeader HeaderCopy{};
    char Label[256] = {};
    char Name1[256] = {};
    char Name2[256] = {};
    char Comment[kMaxCommentLen + 1] = {};
};

EngineState& Engine();

}  // namespace krx
