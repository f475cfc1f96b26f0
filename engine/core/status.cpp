// The texts of the apply's status codes: of any code, and of the last apply's.
#include "krx.h"
#include "state.h"

// Maps a status code to a fixed message. Each result is a string literal, so it lives for the
// whole program and the caller must not free it.
extern "C" const char* KRX_ErrorText(int16_t status) {
    switch (status) {
        case KRX_BUSY:
            return "Can't run more than one patch in the same time!";
        case KRX_OK:
            return "OK!";
        case KRX_NO_MEMORY:
            return "Out of memory!";
        case KRX_CANT_OPEN_KRX:
            return "Can't open KRX file!";
        case KRX_INVALID_KRX:
            return "Invalid KRX file!";
        case KRX_BAD_VERSION:
            return "KRX file version mismatch!";
        case KRX_INCORRECT_OLD:
            return "Incorrect OLD file!";
        case KRX_CANT_OPEN_OLD:
            return "Can't open OLD file!";
        case KRX_CANT_CREATE_NEW:
            return "Can't create NEW file!";
        case KRX_NEW_CORRUPTED:
            return "General failure: NEW file corrupted!";
        case KRX_SAME_FILE:
            return "OLD and NEW can't be the same file!";
        case KRX_ALREADY_PATCHED:
            return "NEW file was already patched!";
        case KRX_WRONG_PASSWORD:
            return "Wrong password!";
        // Any value not listed above falls to this generic text, so the function never returns
        // null.
        default:
            return "Internal error!";
    }
}

extern "C" const char* KRX_LastErrorText(void) {
    // Reads the status last stored in the one engine-wide state, for example KRX_NO_MEMORY when
    // the decoder cannot allocate its bit area. Before anything stores a status, the field holds
    // 0.
    return KRX_ErrorText(krx::Engine().LastStatus);
}
