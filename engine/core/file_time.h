#pragma once

#include <cstdint>

namespace krx {

// Sets a file's access and modification times, given in seconds since
// 1970-01-01 00:00:00 UTC. Failure is not reported: the caller ignores it.
void SetFileTimes(const char* path, std::uint32_t accessTime, std::uint32_t writeTime);

}  // namespace krx
