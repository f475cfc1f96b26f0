/*
 * Stamps a file with given access and modification times through the C library's utime, or _utime
 * on Windows, passing the 32-bit seconds on as time_t.
 */
#include "file_time.h"

#ifdef _WIN32
#include <sys/utime.h>
#else
#include <utime.h>
#endif

namespace krx {

void SetFileTimes(const char* path, std::uint32_t accessTime, std::uint32_t writeTime) {
#ifdef _WIN32
    _utimbuf times{static_cast<time_t>(accessTime), static_cast<time_t>(writeTime)};
    _utime(path, &times);
#else
    utimbuf times{static_cast<time_t>(accessTime), static_cast<time_t>(writeTime)};
    utime(path, &times);
#endif
}

}  // namespace krx
