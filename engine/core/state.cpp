// The engine's one state and the settings that callers change between applies.
#include <algorithm>
#include <cstring>

#include "krx.h"
#include "state.h"

namespace krx {

std::int32_t DefaultProgressInterval() {
    return 100;
}

EngineState& Engine() {
    static EngineState state;
    return state;
}

}  // namespace krx

extern "C" void KRX_SetProgress(KrxProgressFn fn, int16_t interval) {
    krx::EngineState& engine = krx::Engine();
    engine.ProgressCallback = fn;
    // An interval of 0 would divide by zero; calling before every block is
    // the closest meaning.
    engine.ProgressInterval = interval == 0 ? 1 : interval;
}

extern "C" void KRX_SetPassword(const char* text) {
    char* password = krx::Engine().EnginePassword;
    const std::size_t keep = strnlen(text, sizeof krx::Engine().EnginePassword - 1);
    std::fill_n(password, sizeof krx::Engine().EnginePassword, '\0');
    std::memcpy(password, text, keep);
}
