/*
 * Turns a header reader's status into the engine's error text.
 */
#include "header_error.h"

#include "krx.h"

const char* HeaderErrorText(std::int16_t readStatus) {
    switch (readStatus) {
        case 0:
            return KRX_ErrorText(KRX_CANT_OPEN_KRX);
        case -1:
            return KRX_ErrorText(KRX_INVALID_KRX);
        case -2:
            return KRX_ErrorText(KRX_BAD_VERSION);
        // Any other status goes to the engine as its own code.
        default:
            return KRX_ErrorText(readStatus);
    }
}
