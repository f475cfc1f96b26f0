// A text for a patch header that could not be read. The header reader keeps
// no status of its own, so the engine's last error text would describe some
// earlier apply; these are the engine's texts for the same three conditions.
#pragma once

#include <cstdint>

// "Can't open KRX file!" for 0, "Invalid KRX file!" for -1, "KRX file
// version mismatch!" for -2.
const char* HeaderErrorText(std::int16_t readStatus);
