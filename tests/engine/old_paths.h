// The two ways an apply reads OLD: held in memory, or streamed when it is
// larger than the in-memory limit. Real streamed inputs are hundreds of
// megabytes, so tests lower the limit instead and run the same cases through
// both paths.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "old_input.h"

namespace fixture {

enum class OldPath { InMemory, Streamed };

inline const auto kBothOldPaths = testing::Values(OldPath::InMemory, OldPath::Streamed);

inline const char* ToText(OldPath path) {
    return path == OldPath::InMemory ? "OldInMemory" : "OldStreamed";
}

// The parameter's name in test names and failure messages.
inline std::string OldPathName(const testing::TestParamInfo<OldPath>& info) {
    return ToText(info.param);
}
inline void PrintTo(OldPath path, std::ostream* out) {
    *out << ToText(path);
}

// Chooses the path for the life of the object. A limit of 0 bytes streams
// every OLD that is not empty.
class OldPathScope {
  public:
    explicit OldPathScope(OldPath path) : saved_(krx::OldInMemoryLimit()) {
        krx::SetOldInMemoryLimit(path == OldPath::Streamed ? 0 : krx::kOldInMemoryLimit);
    }
    ~OldPathScope() { krx::SetOldInMemoryLimit(saved_); }
    OldPathScope(const OldPathScope&) = delete;
    OldPathScope& operator=(const OldPathScope&) = delete;

  private:
    std::uint64_t saved_;
};

// A parameterised suite whose every test runs under the path of its parameter.
class OldPathTest : public testing::TestWithParam<OldPath> {
  private:
    OldPathScope scope_{GetParam()};
};

}  // namespace fixture
